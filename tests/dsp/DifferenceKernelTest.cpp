// Every rendering of the detector's difference function that this build and processor can run, against a
// plain sum written out here and, inside the detector, against the plain detector: bit for bit. A
// rendering the machine cannot run is reported as skipped.
#include "InstructionSetTesting.h"
#include "PitchDetector.h"
#include "PlainPitchDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using orvalen::PitchDetector;
using Kernel = PitchDetector::DifferenceKernel;

constexpr int window = PitchDetector::windowSize;

std::uint64_t bitsOf (double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

using DifferenceKernels = orvalen::test::OnEveryInstructionSet;

enum class FrameKind
{
    uniform,
    // Magnitudes from 2^-140 (below float's normal range) to 2^40 with both signs and both zeros, so that
    // the float differences and the double sums round at every step.
    wideRange,
    quietTone
};

std::vector<float> makeFrame (std::mt19937& random, FrameKind kind, std::size_t length)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-140, 40);
    std::vector<float> frame (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        switch (kind)
        {
            case FrameKind::uniform:
                frame[i] = unit (random);
                break;
            case FrameKind::wideRange:
                frame[i] = i % 17 == 5 ? (i % 2 == 0 ? 0.0f : -0.0f) : std::ldexp (unit (random), exponent (random));
                break;
            case FrameKind::quietTone:
                frame[i] =
                    1.0e-3f * static_cast<float> (std::sin (0.37 * static_cast<double> (i))) + 1.0e-5f * unit (random);
                break;
        }
    }
    return frame;
}

// Each difference in float, widened, squared and added in double in order of j.
double plainSum (const float* frame, int lag)
{
    double sum = 0.0;
    for (int j = 0; j < window; ++j)
    {
        const float difference = frame[j] - frame[j + lag];
        const double wide = difference;
        sum += wide * wide;
    }
    return sum;
}

// Compares sums[1 ... lastLag] with the plain sums and checks that the entries around them, filled with a
// marker, were not written.
void expectPlainSums (Kernel kernel, const float* frame, int lastLag)
{
    constexpr double marker = -1234.5;
    std::vector<double> sums (static_cast<std::size_t> (lastLag) + 9, marker);
    PitchDetector::computeDifferences (kernel, frame, 1, lastLag, sums.data());

    ASSERT_EQ (bitsOf (sums[0]), bitsOf (marker)) << "lastLag " << lastLag;
    for (int lag = 1; lag <= lastLag; ++lag)
        ASSERT_EQ (bitsOf (sums[static_cast<std::size_t> (lag)]), bitsOf (plainSum (frame, lag)))
            << "lastLag " << lastLag << ", lag " << lag;
    for (auto i = static_cast<std::size_t> (lastLag) + 1; i < sums.size(); ++i)
        ASSERT_EQ (bitsOf (sums[i]), bitsOf (marker)) << "lastLag " << lastLag << ", entry " << i;
}

// Every lag count the analysis can ask for, which takes each rendering through all its block sizes and
// remainders, from frames at every alignment.
TEST_P (DifferenceKernels, MatchesThePlainSumForEveryLagCount)
{
    std::mt19937 random (17);
    const FrameKind kinds[] = { FrameKind::uniform, FrameKind::wideRange, FrameKind::quietTone };
    for (int lastLag = 1; lastLag <= 255; ++lastLag)
    {
        const auto offset = static_cast<std::size_t> (lastLag % 8);
        const auto frame = makeFrame (random, kinds[lastLag % 3], offset + window + static_cast<std::size_t> (lastLag));
        expectPlainSums (GetParam(), frame.data() + offset, lastLag);
    }
}

// The lag counts the detector uses (maxLag + 1 at 44.1, 32, 88.2 and 48 kHz, and the cap at 22.05 kHz), over
// many frames.
TEST_P (DifferenceKernels, MatchesThePlainSumOverManyFrames)
{
    std::mt19937 random (29);
    for (const int lastLag : { 228, 248, 195, 186, 255 })
        for (int n = 0; n < 150; ++n)
        {
            const auto kind = static_cast<FrameKind> (n % 3);
            const auto frame = makeFrame (random, kind, PitchDetector::ringSize + 8);
            expectPlainSums (GetParam(), frame.data() + n % 8, lastLag);
        }
}

// Plucked notes across the guitar range with a little noise, a rest, and a note that fades into the
// energy floor.
float phrase (int n, double sampleRate, std::uint32_t& seed)
{
    constexpr double notes[] = { 82.41, 659.3, 146.8, 1318.5, 246.9, 98.0, 440.0, 0.0, 196.0 };
    const auto noteLength = static_cast<int> (0.3 * sampleRate);
    const auto note = (n / noteLength) % 9;
    const double t = (n % noteLength) / sampleRate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double> (seed >> 8) / 16777216.0 - 0.5;
    const double decay = note == 8 ? 1.0e-4 * std::exp (-t / 0.05) : 0.5 * std::exp (-t / 0.6);
    const double hz = notes[note];
    const double tone = std::sin (6.283185307179586 * hz * t) + 0.3 * std::sin (6.283185307179586 * 3.003 * hz * t);
    return static_cast<float> (decay * tone + (note == 7 ? 0.0 : 0.01 * decay * noise));
}

TEST_P (DifferenceKernels, DetectorMatchesThePlainDetectorAtEveryRate)
{
    for (const double sampleRate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        PitchDetector detector;
        ASSERT_TRUE (detector.useKernel (GetParam()));
        ASSERT_EQ (detector.getKernel(), GetParam());
        detector.prepare (sampleRate);
        orvalen::test::PlainPitchDetector plain;
        plain.prepare (sampleRate);

        std::uint32_t seed = 1;
        int analyses = 0;
        int pitched = 0;
        for (int n = 0; n < static_cast<int> (2.7 * sampleRate); ++n)
        {
            const auto x = phrase (n, sampleRate, seed);
            const bool analysed = detector.pushSample (x);
            ASSERT_EQ (analysed, plain.pushSample (x)) << "push " << n;
            if (! analysed)
                continue;
            ++analyses;
            pitched += plain.getDetectedHz() > 0.0 ? 1 : 0;
            ASSERT_EQ (bitsOf (detector.getDetectedHz()), bitsOf (plain.getDetectedHz())) << "push " << n;
        }
        // Both the pitched notes and the rest and the fading note were analysed.
        EXPECT_GT (pitched, analyses / 2);
        EXPECT_LT (pitched, analyses);
    }
}

// The analysis computes the curve only as far as the estimate reads it. A sine for every lag the threshold
// can first be crossed at, from below minLag to past maxLag, each held for two analyses and the ring
// carrying over from one to the next, so that the search stops at every position within the blocks of lags,
// the descent runs into maxLag, and some curves never cross the threshold.
TEST_P (DifferenceKernels, DetectorMatchesThePlainDetectorWhereverTheSearchStops)
{
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        PitchDetector detector;
        ASSERT_TRUE (detector.useKernel (GetParam()));
        detector.prepare (sampleRate);
        orvalen::test::PlainPitchDetector plain;
        plain.prepare (sampleRate);

        const auto stepLength = 2 * PitchDetector::hopSize * detector.getDecimationFactor();
        double phase = 0.0;
        int analyses = 0;
        double lowest = 1.0e9, highest = 0.0;
        for (int lag = detector.getMinLag() - 2; lag <= detector.getMaxLag() + 4; ++lag)
            for (const double fraction : { 0.0, 0.5 })
            {
                const double hz = detector.getDecimatedRate() / (lag + fraction);
                for (int n = 0; n < stepLength; ++n)
                {
                    phase += hz / sampleRate;
                    const auto x =
                        static_cast<float> (0.4 * std::sin (6.283185307179586 * (phase - std::floor (phase))));
                    const bool analysed = detector.pushSample (x);
                    ASSERT_EQ (analysed, plain.pushSample (x));
                    if (! analysed)
                        continue;
                    ++analyses;
                    const auto found = plain.getDetectedHz();
                    ASSERT_EQ (bitsOf (detector.getDetectedHz()), bitsOf (found)) << "lag " << lag << ", push " << n;
                    if (found > 0.0)
                    {
                        lowest = std::min (lowest, found);
                        highest = std::max (highest, found);
                    }
                }
            }
        EXPECT_GT (analyses, 300);
        // Sines from the top of the range down to the last lags searched were found.
        EXPECT_GT (highest, 1400.0);
        EXPECT_LT (lowest, detector.getDecimatedRate() / (detector.getMaxLag() - 2));
    }
}

INSTANTIATE_TEST_SUITE_P (Renderings,
                          DifferenceKernels,
                          orvalen::test::everyInstructionSet(),
                          orvalen::test::instructionSetName);

} // namespace
