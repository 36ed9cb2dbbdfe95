/*
 * Smooths and decimates the input, and at a fixed hop turns the stored samples into a normalised
 * difference curve that PitchDetector::estimateFrequency converts into a frequency. prepare
 * derives the decimated rate and lag limits, so it has to run before samples are pushed.
 * pushSample then drives everything and returns true when a new analysis has just run;
 * getDetectedHz holds its result until the next one.
 */
#pragma once

#include "PitchDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvalen::test
{

// The detector computed the straightforward way, kept as the yardstick for the fast one: a 512-sample
// ring copied into a frame before every analysis and the difference function one lag at a time, each sum
// in index order. Same interface as PitchDetector, so that a chain can be built on either.
class PlainPitchDetector
{
public:
    void prepare (double sampleRate) noexcept
    {
        // The division truncates: 48000 Hz gives 4, while 44100 Hz gives 3 and a decimated rate of
        // 14700 Hz. The lower bound keeps rates under 12000 Hz from giving 0.
        decimationFactor = std::max (1, static_cast<std::int32_t> (sampleRate / 12000.0));
        decimatedRate = sampleRate / decimationFactor;
        minLag = std::max (2, static_cast<std::int32_t> (decimatedRate / 1500.0));
        // At 12000 Hz this is ceil (184.6) = 185. The cap of 254 keeps lag maxLag + 1 at 255, the
        // last slot of difference, and the furthest frame read at 255 + 255 = 510.
        maxLag = std::min (254, static_cast<std::int32_t> (std::ceil (decimatedRate / 65.0)));
        lowpassCoefficient = static_cast<float> (1.0 - std::exp (-15707.963267948966 / sampleRate));
        reset();
    }

    void reset() noexcept
    {
        ring.fill (0.0f);
        writeIndex = 0;
        fillCount = 0;
        decimationCounter = 0;
        hopCounter = 0;
        lowpassState1 = 0.0f;
        lowpassState2 = 0.0f;
        detectedHz = 0.0;
    }

    bool pushSample (float x) noexcept
    {
        ++decimationCounter;
        lowpassState1 = lowpassState1 + (x - lowpassState1) * lowpassCoefficient;
        lowpassState2 = lowpassState2 + (lowpassState1 - lowpassState2) * lowpassCoefficient;
        if (decimationCounter < decimationFactor)
            return false;

        decimationCounter = 0;
        ring[writeIndex] = lowpassState2;
        // Once the ring is full this is the oldest sample, where analyse starts copying.
        writeIndex = (writeIndex + 1) % ring.size();
        fillCount = std::min (fillCount + 1, 512);
        ++hopCounter;
        if (hopCounter < 64 || fillCount < 512)
            return false;

        hopCounter = 0;
        analyse();
        return true;
    }

    double getDetectedHz() const noexcept { return detectedHz; }

private:
    void analyse() noexcept
    {
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = ring[(writeIndex + i) % ring.size()];

        double energy = 0.0;
        for (const float sample : frame)
            energy += sample * sample;

        // Cleared first, so a near-silent frame reports 0 instead of the previous pitch.
        detectedHz = 0.0;
        if (energy < 1.0e-9)
            return;

        difference[0] = 1.0;
        double runningSum = 0.0;
        for (int tau = 1; tau <= maxLag + 1; ++tau)
        {
            double sum = 0.0;
            for (std::size_t j = 0; j < 256; ++j)
            {
                const double d = frame[j] - frame[j + static_cast<std::size_t> (tau)];
                sum += d * d;
            }
            runningSum += sum;
            // The sum for this lag divided by the mean of the sums up to it: lag 1 gives 1, a
            // close repeat falls towards 0.
            difference[static_cast<std::size_t> (tau)] = runningSum > 1.0e-15 ? tau * sum / runningSum : 1.0;
        }

        detectedHz = PitchDetector::estimateFrequency (difference.data(), minLag, maxLag, decimatedRate);
    }

    std::array<float, 512> ring {};
    std::array<float, 512> frame {};
    std::array<double, 256> difference {};
    std::size_t writeIndex = 0;
    std::int32_t fillCount = 0;
    std::int32_t decimationCounter = 0;
    std::int32_t hopCounter = 0;
    std::int32_t decimationFactor = 4;
    std::int32_t minLag = 8;
    std::int32_t maxLag = 185;
    double decimatedRate = 12000.0;
    double detectedHz = 0.0;
    float lowpassCoefficient = 0.0f;
    float lowpassState1 = 0.0f;
    float lowpassState2 = 0.0f;
};

} // namespace orvalen::test
