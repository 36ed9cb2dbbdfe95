#pragma once

#include <array>
#include <cstdint>

namespace orvalen
{

// YIN-style fundamental estimator for a clean single-note guitar line. The input is low-passed,
// decimated to 12-24 kHz into a 512-sample ring, and the full ring is analysed every 64 decimated
// samples. Everything lives inside the object: no allocation, no framework types.
class PitchDetector
{
public:
    static constexpr int ringSize = 512;
    static constexpr int windowSize = 256;
    static constexpr int hopSize = 64;
    static constexpr double lowestPitchHz = 65.0;
    static constexpr double highestPitchHz = 1500.0;
    static constexpr double threshold = 0.16;

    // Configures for the host rate, then resets.
    void prepare (double sampleRate) noexcept;

    // Empties the ring and zeroes counters, filters and the result; the configuration stays.
    void reset() noexcept;

    // Feeds one input sample; returns true when this call ran an analysis, whose result is then in
    // getDetectedHz().
    bool pushSample (float x) noexcept;

    // Result of the last analysis in Hz; 0 means no pitch.
    double getDetectedHz() const noexcept { return detectedHz; }

    int getDecimationFactor() const noexcept { return decimationFactor; }
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    double getDecimatedRate() const noexcept { return decimatedRate; }
    float getLowpassCoefficient() const noexcept { return lowpassCoefficient; }

    // Threshold, descent to the local minimum and parabolic refinement on a normalised difference
    // curve d'(0 ... maxLag + 1). Returns the accepted frequency in Hz, or 0.
    static double estimateFrequency (const double* normalisedDifference,
                                     int minLag,
                                     int maxLag,
                                     double decimatedRate) noexcept;

private:
    void analyse() noexcept;
    void computeDifferences() noexcept;

    std::array<float, ringSize> ring {};
    std::array<float, ringSize> analysisFrame {};
    std::array<double, windowSize> normalisedDifference {};
    std::uint64_t writeIndex = 0;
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

} // namespace orvalen
