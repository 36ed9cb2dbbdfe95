#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace orvalen
{

namespace
{
constexpr int largestLag = 254;
constexpr double energyFloor = 1.0e-9;
constexpr double runningSumFloor = 1.0e-15;
constexpr double curvatureFloor = 1.0e-12;
// -2 pi times the 2500 Hz corner of the anti-alias low-pass.
constexpr double lowpassExponent = -15707.963267948966;
// Lags whose difference sums are accumulated side by side; each sum still runs in index order.
constexpr int lagBlock = 8;
} // namespace

void PitchDetector::prepare (double sampleRate) noexcept
{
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
    writeIndex = (writeIndex + 1) % ringSize;
    fillCount = std::min (fillCount + 1, ringSize);
    ++hopCounter;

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
    for (std::size_t i = 0; i < ringSize; ++i)
        analysisFrame[i] = ring[(writeIndex + i) % ringSize];

    double energy = 0.0;
    for (const auto sample : analysisFrame)
        energy += sample * sample;

    detectedHz = 0.0;
    if (energy < energyFloor)
        return;

    computeDifferences();

    // normalisedDifference holds the raw sums D(tau) here; normalise them in lag order.
    normalisedDifference[0] = 1.0;
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        const auto difference = normalisedDifference[static_cast<std::size_t> (tau)];
        runningSum += difference;
        normalisedDifference[static_cast<std::size_t> (tau)] =
            runningSum > runningSumFloor ? tau * difference / runningSum : 1.0;
    }

    detectedHz = estimateFrequency (normalisedDifference.data(), minLag, maxLag, decimatedRate);
}

void PitchDetector::computeDifferences() noexcept
{
    const float* const x = analysisFrame.data();
    const int lastLag = maxLag + 1;
    int tau = 1;

    for (; tau + lagBlock - 1 <= lastLag; tau += lagBlock)
    {
        std::array<double, lagBlock> sums {};
        for (int j = 0; j < windowSize; ++j)
        {
            const float reference = x[j];
            for (int k = 0; k < lagBlock; ++k)
            {
                const double difference = reference - x[j + tau + k];
                sums[static_cast<std::size_t> (k)] += difference * difference;
            }
        }
        for (int k = 0; k < lagBlock; ++k)
            normalisedDifference[static_cast<std::size_t> (tau + k)] = sums[static_cast<std::size_t> (k)];
    }

    for (; tau <= lastLag; ++tau)
    {
        double sum = 0.0;
        for (int j = 0; j < windowSize; ++j)
        {
            const double difference = x[j] - x[j + tau];
            sum += difference * difference;
        }
        normalisedDifference[static_cast<std::size_t> (tau)] = sum;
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

    const double curvature = d[tau - 1] - 2.0 * d[tau] + d[tau + 1];
    double offset = 0.0;
    if (std::abs (curvature) > curvatureFloor)
        offset = std::clamp (0.5 * (d[tau - 1] - d[tau + 1]) / curvature, -0.5, 0.5);

    const double frequency = decimatedRate / (tau + offset);
    return frequency >= lowestPitchHz && frequency <= highestPitchHz ? frequency : 0.0;
}

} // namespace orvalen
