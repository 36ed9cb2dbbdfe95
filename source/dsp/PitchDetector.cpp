/*
 * Turns a stream of input samples into a pitch in detectedHz, 0 meaning none. Decimated samples
 * enter a doubled ring, and at each hop one of two analyses reads it in place. The standard one
 * alternates between computing a block of the normalised difference curve and resuming a lag
 * search that tells when enough is known, then refines the lag to a fraction of a sample. The
 * low-latency one shares the lag range and passes a complete curve to estimateFrequency. Call
 * prepare before the first sample: it sets the filter coefficient, the decimation and the lags.
 */
#include "PitchDetector.h"

#include "DifferenceFunction.h"

#include <algorithm>
#include <cmath>

namespace orvalen
{

namespace
{
// The estimate reads one lag past the longest candidate, so 254 keeps that read at 255, the last
// entry of the 256-entry curve.
constexpr int largestLag = 254;
// -2 pi times the 2500 Hz corner of the anti-alias low-pass.
constexpr double lowpassExponent = -15707.963267948966;
static_assert (differences::windowSize == PitchDetector::windowSize);
} // namespace

bool PitchDetector::useKernel (DifferenceKernel kernel) noexcept
{
    if (! isAvailable (kernel))
        return false;
    differenceKernel = kernel;
    return true;
}

void PitchDetector::prepare (double sampleRate) noexcept
{
    // Truncating keeps the decimated rate at 12 kHz or more for host rates from 12 kHz up. 44100
    // Hz gives a factor of 3, 14700 Hz and lags 9 to 227.
    decimationFactor = std::max (1, static_cast<std::int32_t> (sampleRate / 12000.0));
    decimatedRate = sampleRate / decimationFactor;
    minLag = std::max (2, static_cast<std::int32_t> (decimatedRate / highestPitchHz));
    maxLag = std::min (largestLag, static_cast<std::int32_t> (std::ceil (decimatedRate / lowestPitchHz)));
    // Uses the host rate, not the decimated one, because the filter runs on every input sample.
    lowpassCoefficient = static_cast<float> (1.0 - std::exp (lowpassExponent / sampleRate));
    lowLatencyAnalysis.configure (minLag, maxLag, decimatedRate);
    reset();
}

void PitchDetector::reset() noexcept
{
    ring.fill (0.0f);
    writeIndex = 0;
    fillCount = 0;
    decimationCounter = 0;
    hopCounter = 0;
    lowpassState1 = 0.0f;
    lowpassState2 = 0.0f;
    detectedHz = 0.0;
    lowLatencyAnalysis.reset();
}

void PitchDetector::setMode (Mode newMode) noexcept
{
    if (newMode == mode)
        return;
    mode = newMode;
    // The modes hop at different lengths, so a count built up in one could trigger the other's
    // analysis too early.
    hopCounter = 0;
    lowLatencyAnalysis.reset();
}

bool PitchDetector::storeDecimated() noexcept
{
    decimationCounter = 0;
    ring[writeIndex] = lowpassState2;
    ring[writeIndex + ringSize] = lowpassState2;
    writeIndex = (writeIndex + 1) % ringSize;
    fillCount = std::min (fillCount + 1, ringSize);
    ++hopCounter;

    if (mode == Mode::lowLatency)
    {
        if (hopCounter < LowLatencyAnalysis::hopSize)
            return false;
        hopCounter = 0;
        // writeIndex has already moved on to the oldest sample. This analysis also runs before the
        // ring has filled, when the frame still begins with the zeros from reset.
        detectedHz = lowLatencyAnalysis.analyse (ring.data() + writeIndex);
        return true;
    }

    // From a reset the first analysis comes at the 512th decimated sample, later ones every 64.
    if (hopCounter >= hopSize && fillCount >= ringSize)
    {
        hopCounter = 0;
        analyse();
        return true;
    }

    return false;
}

bool PitchDetector::frameReachesEnergyFloor (const float* frame) const noexcept
{
    // Squares are never negative, so the sum in index order never falls: once part of it has reached the
    // floor, the whole sum does too, and the rest need not be added.
    constexpr int stretch = 32;
    double energy = 0.0;
    for (int start = 0; start < ringSize; start += stretch)
    {
        for (int i = start; i < start + stretch; ++i)
            energy += frame[i] * frame[i];
        if (energy >= energyFloor)
            return true;
    }
    // A NaN sum is not below the floor either.
    return ! (energy < energyFloor);
}

void PitchDetector::analyse() noexcept
{
    const float* const frame = ring.data() + writeIndex;

    detectedHz = 0.0;
    if (! frameReachesEnergyFloor (frame))
        return;

    // The curve is computed and normalised in blocks of lags, in lag order, and only as far as the estimate
    // reads it. Wide blocks while the threshold is being searched for; once it is crossed, the descent
    // mostly ends within a few lags, so finer blocks compute less past its end.
    const int searchBlock = differenceKernel == DifferenceKernel::avx2   ? 32
                            : differenceKernel == DifferenceKernel::sse2 ? 16
                                                                         : 1;
    constexpr int descentBlock = 4;

    std::array<double, windowSize> sums;
    auto* const d = normalisedDifference.data();
    d[0] = 1.0;
    double runningSum = 0.0;
    int known = 0;
    LagSearch search { minLag };
    while (! search.advance (d, known, maxLag))
    {
        const int firstLag = known + 1;
        const int lastLag = std::min (maxLag + 1, known + (search.crossed ? descentBlock : searchBlock));
        // The kernel may rewrite up to three sums below firstLag, which is harmless since those
        // lags are already in the running sum.
        computeDifferences (differenceKernel, frame, firstLag, lastLag, sums.data());
        for (int tau = firstLag; tau <= lastLag; ++tau)
        {
            const auto difference = sums[static_cast<std::size_t> (tau)];
            runningSum += difference;
            // Divides by the mean difference over lags 1 to tau, so lags below minLag must be
            // summed too. Differences 4, 4, 1 give 3 * 1 / 9 = 0.33 at lag 3.
            d[tau] = runningSum > runningSumFloor ? tau * difference / runningSum : 1.0;
        }
        known = lastLag;
    }

    detectedHz = refine (d, search, decimatedRate);
}

void PitchDetector::computeDifferences (
    DifferenceKernel kernel, const float* frame, int firstLag, int lastLag, double* sums) noexcept
{
    switch (kernel)
    {
#if defined(__SSE2__)
        case DifferenceKernel::sse2:
            differences::computeSse2 (frame, firstLag, lastLag, sums);
            return;
#endif
#if ORVALEN_AVX2_KERNELS
        case DifferenceKernel::avx2:
            differences::computeAvx2 (frame, firstLag, lastLag, sums);
            return;
#endif
        case DifferenceKernel::plain:
        default:
            differences::computePlain (frame, firstLag, lastLag, sums);
            return;
    }
}

bool PitchDetector::LagSearch::advance (const double* d, int known, int highestLag) noexcept
{
    if (! crossed)
    {
        // Written as a negation so that a NaN counts as not under the threshold.
        while (lag <= highestLag && lag <= known && ! (d[lag] < threshold))
            ++lag;
        if (lag > highestLag)
            return true;
        if (lag > known)
            return false;
        crossed = true;
    }

    // Equal neighbours end the descent.
    while (lag < highestLag && lag < known && d[lag + 1] < d[lag])
        ++lag;
    // The refinement reads d[lag + 1], so a descent that stopped only because the known lags ran
    // out has to resume.
    return lag < known;
}

double PitchDetector::refine (const double* d, const LagSearch& search, double decimatedRate) noexcept
{
    if (! search.crossed)
        return 0.0;

    const int tau = search.lag;
    const double curvature = d[tau - 1] - 2.0 * d[tau] + d[tau + 1];
    double offset = 0.0;
    // Values 0.20, 0.10, 0.14 around lag 100 give an offset of 0.03 / 0.14 = 0.21, so 119.7 Hz
    // instead of 120 at 12 kHz. The clamp matters when the lag is no true minimum, as at the end
    // of the range.
    if (std::abs (curvature) > curvatureFloor)
        offset = std::clamp (0.5 * (d[tau - 1] - d[tau + 1]) / curvature, -0.5, 0.5);

    const double frequency = decimatedRate / (tau + offset);
    return frequency >= lowestPitchHz && frequency <= highestPitchHz ? frequency : 0.0;
}

double PitchDetector::estimateFrequency (const double* d, int minLag, int maxLag, double decimatedRate) noexcept
{
    LagSearch search { minLag };
    // The whole curve is known, so one call always finishes and its result can be ignored.
    search.advance (d, maxLag + 1, maxLag);
    return refine (d, search, decimatedRate);
}

} // namespace orvalen
