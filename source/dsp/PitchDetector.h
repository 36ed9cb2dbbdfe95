#pragma once

#include "InstructionSet.h"
#include "LowLatencyAnalysis.h"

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
    // Below these a frame counts as silent, a running sum of differences as zero and a parabola through
    // three lags as flat; both analyses use them.
    static constexpr double energyFloor = 1.0e-9;
    static constexpr double runningSumFloor = 1.0e-15;
    static constexpr double curvatureFloor = 1.0e-12;

    // How the ring is analysed. The standard analysis looks at the oldest half of the full ring every
    // hopSize samples; lowLatency answers sooner (see LowLatencyAnalysis) and is chosen only by the app
    // and the renderer, never by the plug-ins.
    enum class Mode
    {
        standard,
        lowLatency
    };

    // Takes effect from the next stored sample; the ring and the filters carry on.
    void setMode (Mode newMode) noexcept;

    // Configures for the host rate, then resets.
    void prepare (double sampleRate) noexcept;

    // Empties the ring and zeroes counters, filters and the result; the configuration stays.
    void reset() noexcept;

    // Feeds one input sample; returns true when this call ran an analysis, whose result is then in
    // getDetectedHz(). Inline, because it runs on every input sample and mostly only filters.
    bool pushSample (float x) noexcept
    {
        ++decimationCounter;
        lowpassState1 = lowpassState1 + (x - lowpassState1) * lowpassCoefficient;
        lowpassState2 = lowpassState2 + (lowpassState1 - lowpassState2) * lowpassCoefficient;

        if (decimationCounter < decimationFactor)
            return false;
        return storeDecimated();
    }

    // Result of the last analysis in Hz; 0 means no pitch.
    double getDetectedHz() const noexcept { return detectedHz; }

    int getDecimationFactor() const noexcept { return decimationFactor; }
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    double getDecimatedRate() const noexcept { return decimatedRate; }
    float getLowpassCoefficient() const noexcept { return lowpassCoefficient; }

    // Renderings of the difference function. They give the same sums bit for bit and differ only in
    // speed and in the processors that can run them; a new detector takes widestInstructionSet().
    using DifferenceKernel = InstructionSet;

    // Switches to another rendering; returns false and keeps the current one when this build or
    // processor lacks it.
    bool useKernel (DifferenceKernel kernel) noexcept;
    DifferenceKernel getKernel() const noexcept { return differenceKernel; }

    // The raw difference function with the given rendering, which must be available: sums[tau] for
    // tau = firstLag ... lastLag, with 1 <= firstLag <= lastLag, is the sum over j = 0 ... windowSize - 1 of
    // (frame[j] - frame[j + tau])^2, each difference formed in float, squared and added in double in order
    // of j. frame holds windowSize + lastLag samples. Up to three entries below firstLag, never below 1,
    // may be written too, each with its own lag's sum; nothing else outside sums[firstLag ... lastLag] is.
    static void computeDifferences (
        DifferenceKernel kernel, const float* frame, int firstLag, int lastLag, double* sums) noexcept;

    // Threshold, descent to the local minimum and parabolic refinement on a normalised difference
    // curve d'(0 ... maxLag + 1). Returns the accepted frequency in Hz, or 0.
    static double estimateFrequency (const double* normalisedDifference,
                                     int minLag,
                                     int maxLag,
                                     double decimatedRate) noexcept;

private:
    // Where the threshold search and the descent of estimateFrequency stand on a curve known up to some
    // lag, so that the analysis can stop computing lags once the estimate no longer depends on later ones.
    struct LagSearch
    {
        int lag;
        bool crossed = false;

        // Goes on over d'(lag ... known); returns true once the lags the estimate reads are all known:
        // the first one under the threshold was found, the descent ended and the next lag is known, or
        // no lag up to highestLag is under the threshold.
        bool advance (const double* normalisedDifference, int known, int highestLag) noexcept;
    };

    static double refine (const double* normalisedDifference, const LagSearch& search, double decimatedRate) noexcept;

    bool storeDecimated() noexcept;
    void analyse() noexcept;
    bool frameReachesEnergyFloor (const float* frame) const noexcept;

    // Every decimated sample is stored twice, at writeIndex and writeIndex + ringSize, so that the frame
    // from the oldest sample to the newest always lies contiguous at ring[writeIndex] and the analysis
    // reads it in place.
    std::array<float, 2 * ringSize> ring {};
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
    DifferenceKernel differenceKernel = widestInstructionSet();
    Mode mode = Mode::standard;
    LowLatencyAnalysis lowLatencyAnalysis;
};

} // namespace orvalen
