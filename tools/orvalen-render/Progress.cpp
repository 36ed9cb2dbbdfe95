/*
 * Draws a render's progress on stderr in the style chosen when the object is made. begin stores
 * the label, length, sample rate and start time that update and finish work from, so it has to
 * come first. update redraws the bar at most every 100 ms, and finish closes the bar's line or
 * prints the one summary line.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace orvalen::render
{

namespace
{
constexpr int barWidth = 30;
constexpr double redrawIntervalMs = 100.0;

juce::String clockTime (double seconds)
{
    // Fractions of a second are dropped and minutes do not roll over into hours: 65.9 gives 1:05
    // and 3600 gives 60:00.
    const auto whole = static_cast<int> (seconds);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String speedText (double audioSeconds, double elapsedSeconds)
{
    if (elapsedSeconds <= 0.0)
        return "-";
    return juce::String (audioSeconds / elapsedSeconds, 1) + "x real time";
}
} // namespace

Progress::Style Progress::styleFor (bool quiet)
{
    if (quiet)
        return Style::silent;
    return ::isatty (STDERR_FILENO) != 0 ? Style::bar : Style::summary;
}

void Progress::begin (const juce::String& labelToShow, juce::int64 totalSamples, double sampleRate)
{
    label = labelToShow;
    total = totalSamples;
    rate = sampleRate;
    startMs = juce::Time::getMillisecondCounterHiRes();
    lastDrawMs = startMs;
    if (style == Style::bar)
        drawBar (0, 0.0);
}

void Progress::update (juce::int64 samplesDone)
{
    if (style != Style::bar)
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now - lastDrawMs < redrawIntervalMs)
        return;
    lastDrawMs = now;
    drawBar (samplesDone, (now - startMs) / 1000.0);
}

void Progress::finish (const juce::String& description)
{
    const auto elapsed = secondsSinceStart();
    if (style == Style::bar)
    {
        // Drawn however recent the last redraw was, so the bar ends at 100% even if update skipped
        // the final block.
        drawBar (total, elapsed);
        std::fputc ('\n', stderr);
    }
    else if (style == Style::summary)
    {
        const auto line = "orvalen-render: " + description + ", " + juce::String (elapsed, 2) + " s (" +
                          speedText (static_cast<double> (total) / rate, elapsed) + ")\n";
        std::fputs (line.toRawUTF8(), stderr);
    }
    std::fflush (stderr);
}

void Progress::drawBar (juce::int64 samplesDone, double elapsedSeconds)
{
    // An empty render counts as complete instead of dividing by zero. At half the samples, 0.5 *
    // 30 fills 15 places.
    const auto fraction = total > 0 ? static_cast<double> (samplesDone) / static_cast<double> (total) : 1.0;
    const auto filled = static_cast<int> (fraction * barWidth);
    // The carriage return overwrites the previous bar, and the closing escape clears what a longer
    // earlier line left behind.
    const auto line = "\r" + label + " [" + juce::String::repeatedString ("#", filled) +
                      juce::String::repeatedString ("-", barWidth - filled) + "] " +
                      juce::String (static_cast<int> (fraction * 100.0)).paddedLeft (' ', 3) + "%  " +
                      clockTime (elapsedSeconds) + " elapsed  " +
                      speedText (static_cast<double> (samplesDone) / rate, elapsedSeconds) + "\x1b[K";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}

double Progress::secondsSinceStart() const
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

} // namespace orvalen::render
