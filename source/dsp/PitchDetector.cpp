/*
 * Turns a stream of input samples into a pitch in Hz, or 0 where none is found. pushSample filters
 * and decimates into the ring; when a hop is due and the ring is full it calls analyse, which
 * checks the energy, fills and normalises the difference curve and passes it to estimateFrequency.
 * prepare must come first: until then the low-pass coefficient is 0, so the ring receives only
 * zeros and the result stays 0.
 */
#include "PitchDetector.h"

#include "DifferenceFunction.h"

#include <algorithm>
#include <cmath>

namespace orvalen
{

namespace
{
// Highest lag the buffers allow: analyse also needs lag maxLag + 1, at most 255, which is the last
// slot of normalisedDifference and reads the frame up to index 255 + 255 = 510 of 511.
constexpr int largestLag = 254;
constexpr double energyFloor = 1.0e-9;
constexpr double runningSumFloor = 1.0e-15;
constexpr double curvatureFloor = 1.0e-12;
// -2 pi times the 2500 Hz corner of the anti-alias low-pass.
constexpr double lowpassExponent = -15707.963267948966;
static_assert (differences::windowSize == PitchDetector::windowSize);
} // namespace

bool PitchDetector::isAvailable (DifferenceKernel kernel) noexcept
{
    switch (kernel)
    {
        case DifferenceKernel::plain:
            return true;
        case DifferenceKernel::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case DifferenceKernel::avx2:
#if ORVALEN_AVX2_KERNEL
            // Needed because a detector with static storage may pick its kernel before the runtime
            // has filled in the processor data.
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
            return false;
#endif
    }
    return false;
}

PitchDetector::DifferenceKernel PitchDetector::fastestAvailableKernel() noexcept
{
    for (const auto kernel : { DifferenceKernel::avx2, DifferenceKernel::sse2 })
        if (isAvailable (kernel))
            return kernel;
    return DifferenceKernel::plain;
}

bool PitchDetector::useKernel (DifferenceKernel kernel) noexcept
{
    if (! isAvailable (kernel))
        return false;
    differenceKernel = kernel;
    return true;
}

void PitchDetector::prepare (double sampleRate) noexcept
{
    // Truncation keeps the decimated rate at 12 kHz or more for host rates from 12 kHz up: 44100 /
    // 12000 gives 3 and 14700 Hz, hence lags 9 to 227.
    decimationFactor = std::max (1, static_cast<std::int32_t> (sampleRate / 12000.0));
    decimatedRate = sampleRate / decimationFactor;
    minLag = std::max (2, static_cast<std::int32_t> (decimatedRate / highestPitchHz));
    maxLag = std::min (largestLag, static_cast<std::int32_t> (std::ceil (decimatedRate / lowestPitchHz)));
    lowpassCoefficient = static_cast<float> (1.0 - std::exp (lowpassExponent / sampleRate));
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
}

bool PitchDetector::pushSample (float x) noexcept
{
    ++decimationCounter;
    lowpassState1 = lowpassState1 + (x - lowpassState1) * lowpassCoefficient;
    lowpassState2 = lowpassState2 + (lowpassState1 - lowpassState2) * lowpassCoefficient;

    if (decimationCounter < decimationFactor)
        return false;

    decimationCounter = 0;
    ring[writeIndex] = lowpassState2;
    ring[writeIndex + ringSize] = lowpassState2;
    writeIndex = (writeIndex + 1) % ringSize;
    fillCount = std::min (fillCount + 1, ringSize);
    ++hopCounter;

    // hopCounter keeps counting while the ring fills, so the first analysis comes with the 512th
    // decimated sample and later ones 64 apart.
    if (hopCounter >= hopSize && fillCount >= ringSize)
    {
        hopCounter = 0;
        analyse();
        return true;
    }

    return false;
}

void PitchDetector::analyse() noexcept
{
    const float* const frame = ring.data() + writeIndex;

    double energy = 0.0;
    for (int i = 0; i < ringSize; ++i)
        energy += frame[i] * frame[i];

    detectedHz = 0.0;
    if (energy < energyFloor)
        return;

    computeDifferences (differenceKernel, frame, maxLag + 1, normalisedDifference.data());

    // normalisedDifference holds the raw sums D(tau) here; normalise them in lag order.
    normalisedDifference[0] = 1.0;
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        const auto difference = normalisedDifference[static_cast<std::size_t> (tau)];
        // The running sum includes the current lag, so raw sums 2, 4, 0 become 1, 2 * 4 / 6 = 1.33
        // and 0. A sum near zero gives 1, which cannot pass the threshold.
        runningSum += difference;
        normalisedDifference[static_cast<std::size_t> (tau)] =
            runningSum > runningSumFloor ? tau * difference / runningSum : 1.0;
    }

    detectedHz = estimateFrequency (normalisedDifference.data(), minLag, maxLag, decimatedRate);
}

void PitchDetector::computeDifferences (DifferenceKernel kernel, const float* frame, int lastLag, double* sums) noexcept
{
    switch (kernel)
    {
#if defined(__SSE2__)
        case DifferenceKernel::sse2:
            differences::computeSse2 (frame, lastLag, sums);
            return;
#endif
#if ORVALEN_AVX2_KERNEL
        case DifferenceKernel::avx2:
            differences::computeAvx2 (frame, lastLag, sums);
            return;
#endif
        case DifferenceKernel::plain:
        default:
            differences::computePlain (frame, lastLag, sums);
            return;
    }
}

double PitchDetector::estimateFrequency (const double* d, int minLag, int maxLag, double decimatedRate) noexcept
{
    if (minLag > maxLag)
        return 0.0;

    int tau = minLag;
    while (tau <= maxLag && ! (d[tau] < threshold))
        ++tau;

    if (tau > maxLag)
        return 0.0;

    // Equal neighbours end the descent.
    while (tau < maxLag && d[tau + 1] < d[tau])
        ++tau;

    // Vertex of the parabola through three points: 0.10, 0.04, 0.06 give curvature 0.08 and offset
    // 0.25, so lag 100 at 12000 Hz becomes 12000 / 100.25 = 119.7 Hz. At tau = maxLag this reads
    // the extra lag that analyse computes.
    const double curvature = d[tau - 1] - 2.0 * d[tau] + d[tau + 1];
    double offset = 0.0;
    if (std::abs (curvature) > curvatureFloor)
        offset = std::clamp (0.5 * (d[tau - 1] - d[tau + 1]) / curvature, -0.5, 0.5);

    const double frequency = decimatedRate / (tau + offset);
    // Refinement can leave the range: lag 8 with offset -0.5 at 12000 Hz gives 1600 Hz, which is
    // returned as 0.
    return frequency >= lowestPitchHz && frequency <= highestPitchHz ? frequency : 0.0;
}

} // namespace orvalen
