#include "LowLatencyAnalysis.h"

#include "PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvalen
{

namespace
{
// The window at a lag is as long as the lag, and at least shortestLongWindow samples, cut to what the
// note has sounded beyond the lag; a lag whose cut window is shorter than minimumWindowSeconds is not a
// candidate yet.
constexpr int shortestLongWindow = 64;
constexpr double minimumWindowSeconds = 0.002;
// The note starts at the newest boundary (on a grid of onsetStep samples) before which the mean power
// over the longest period is onsetRatio times lower than after it, up to the newest sample.
constexpr int onsetStep = 8;
constexpr double onsetRatio = 100.0;
constexpr double subharmonicThreshold = 2.0 * PitchDetector::threshold;
constexpr double periodicityLimit = 0.1;
// Two estimates agree when they lie within this ratio of each other.
constexpr double agreement = 1.015;
static_assert (LowLatencyAnalysis::frameSize == PitchDetector::ringSize);
} // namespace

void LowLatencyAnalysis::configure (int newMinLag, int newMaxLag, double newDecimatedRate) noexcept
{
    minLag = newMinLag;
    maxLag = newMaxLag;
    decimatedRate = newDecimatedRate;
    minimumWindow = static_cast<int> (std::lround (minimumWindowSeconds * decimatedRate));
}

void LowLatencyAnalysis::reset() noexcept
{
    lastEstimateHz = 0.0;
}

int LowLatencyAnalysis::windowFor (int tau) const noexcept
{
    return std::max (shortestLongWindow, tau);
}

double LowLatencyAnalysis::analyse (const float* frame) noexcept
{
    const auto previous = std::exchange (lastEstimateHz, estimate (frame));
    const auto current = lastEstimateHz;
    const bool agrees =
        current > 0.0 && previous > 0.0 && current < previous * agreement && current * agreement > previous;
    return agrees ? current : 0.0;
}

double LowLatencyAnalysis::energyOf (int from, int count) const noexcept
{
    return squareSums[static_cast<std::size_t> (from + count)] - squareSums[static_cast<std::size_t> (from)];
}

int LowLatencyAnalysis::noteLength() const noexcept
{
    const int before = maxLag + 1;
    for (int boundary = frameSize - onsetStep; boundary >= before; boundary -= onsetStep)
    {
        const int after = frameSize - boundary;
        if (energyOf (boundary - before, before) * after * onsetRatio < energyOf (boundary, after) * before)
            return after;
    }
    return frameSize;
}

double LowLatencyAnalysis::estimate (const float* frame) noexcept
{
    squareSums[0] = 0.0;
    for (int i = 0; i < frameSize; ++i)
        squareSums[static_cast<std::size_t> (i + 1)] = squareSums[static_cast<std::size_t> (i)] + frame[i] * frame[i];

    const int lastLag = maxLag + 1;
    const int length = noteLength();
    if (energyOf (frameSize - length, length) < PitchDetector::energyFloor)
        return 0.0;

    // d(tau): the squared difference of the newest window with the window tau earlier, over the energy of
    // both, so that lags with windows of different lengths compare on one scale; then, as in the standard
    // analysis, over its mean for the lags up to tau, so that a slow swell (hum, or the fundamental of a
    // low note seen at a short lag) does not pass for a period. Windows stay within the note, since a
    // window reaching back before the pick compares the note with what came before it.
    normalisedDifference[0] = 1.0;
    double runningSum = 0.0;
    for (int tau = 1; tau <= lastLag; ++tau)
    {
        const int window = std::min (windowFor (tau), length - tau);
        double difference = 1.0;
        if (window >= minimumWindow)
        {
            const int later = frameSize - window;
            const int earlier = later - tau;
            double sum = 0.0;
            for (int j = 0; j < window; ++j)
            {
                const double step = frame[earlier + j] - frame[later + j];
                sum += step * step;
            }
            // Windows this faint hold nothing but rounding: the note is over.
            const double energy = energyOf (earlier, window) + energyOf (later, window);
            if (! (energy > PitchDetector::energyFloor))
                return 0.0;
            difference = sum / energy;
        }
        runningSum += difference;
        rawDifference[static_cast<std::size_t> (tau)] = difference;
        normalisedDifference[static_cast<std::size_t> (tau)] =
            runningSum > PitchDetector::runningSumFloor ? tau * difference / runningSum : 1.0;
    }

    const auto* const d = normalisedDifference.data();
    double frequency = PitchDetector::estimateFrequency (d, minLag, maxLag, decimatedRate);
    if (frequency <= 0.0)
        return 0.0;
    int tau = std::clamp (static_cast<int> (std::lround (decimatedRate / frequency)), minLag, maxLag);

    // Near the rig's noise the dip at the period can sit just above the threshold while the one at twice
    // the period passes: an octave below. A dip at half the lag that is nearly as deep is the period; a
    // string's odd partials keep the dip at half its true period shallow.
    if (const int half = tau / 2; half - 1 >= minLag)
    {
        int shorter = half - 1;
        for (int candidate = half; candidate <= half + 1; ++candidate)
            if (d[candidate] < d[shorter])
                shorter = candidate;
        if (d[shorter] < subharmonicThreshold && d[shorter] <= d[shorter - 1] && d[shorter] <= d[shorter + 1])
        {
            tau = shorter;
            frequency *= 2.0;
        }
    }

    // The normalised dip says that this lag fits better than the shorter ones; the plain difference says
    // how well the note repeats at all. Below about 10 dB of signal over noise, as a note dies into the
    // rig's hum, chance dips would pass for a pitch. The minimum of the parabola through the three values
    // is taken, so that a period between two lags is not held against a bright note.
    const auto* const r = rawDifference.data();
    const double bend = r[tau - 1] - 2.0 * r[tau] + r[tau + 1];
    const double slope = r[tau - 1] - r[tau + 1];
    const double lowest = bend > PitchDetector::curvatureFloor ? r[tau] - slope * slope / (8.0 * bend) : r[tau];
    if (! (lowest < periodicityLimit))
        return 0.0;

    return frequency <= PitchDetector::highestPitchHz ? frequency : 0.0;
}

} // namespace orvalen
