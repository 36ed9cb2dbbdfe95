#pragma once

#include <juce_core/juce_core.h>

namespace orvalen::render
{

// Reports a render on stderr: a redrawn bar on a terminal, one summary line otherwise, or nothing.
class Progress
{
public:
    enum class Style
    {
        silent,
        bar,
        summary
    };

    // The bar when stderr is a terminal, the summary line otherwise.
    static Style styleFor (bool quiet);

    explicit Progress (Style styleToUse) : style (styleToUse) {}

    void begin (const juce::String& label, juce::int64 totalSamples, double sampleRate);
    void update (juce::int64 samplesDone);

    // description says what was rendered; the time taken and the speed are added to it.
    void finish (const juce::String& description);

private:
    void drawBar (juce::int64 samplesDone, double elapsedSeconds);
    double secondsSinceStart() const;

    Style style;
    juce::String label;
    juce::int64 total = 0;
    double rate = 48000.0;
    double startMs = 0.0;
    double lastDrawMs = 0.0;
};

} // namespace orvalen::render
