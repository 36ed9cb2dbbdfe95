#include "PitchDetector.h"
#include "ExactlyEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace
{
using orvalen::exactlyEqual;
using orvalen::PitchDetector;

constexpr double twoPi = 6.283185307179586;

struct Analysis
{
    int push = 0; // 1-based count of pushes in this run
    double hz = 0.0;
};

template <typename Signal>
std::vector<Analysis> run (PitchDetector& detector, int numSamples, Signal&& signal)
{
    std::vector<Analysis> analyses;
    for (int n = 0; n < numSamples; ++n)
        if (detector.pushSample (signal (n)))
            analyses.push_back ({ n + 1, detector.getDetectedHz() });
    return analyses;
}

auto sine (double hz, double sampleRate, double amplitude = 0.5)
{
    return [=] (int n) { return static_cast<float> (amplitude * std::sin (twoPi * hz * n / sampleRate)); };
}

std::vector<int> pushesOf (const std::vector<Analysis>& analyses)
{
    std::vector<int> pushes;
    for (const auto& a : analyses)
        pushes.push_back (a.push);
    return pushes;
}

std::vector<int> expectedPushes (int first, int hop, int count)
{
    std::vector<int> pushes;
    for (int i = 0; i < count; ++i)
        pushes.push_back (first + i * hop);
    return pushes;
}

float expectedLowpassCoefficient (double sampleRate)
{
    return static_cast<float> (1.0 - std::exp (-twoPi * 2500.0 / sampleRate));
}

//==============================================================================
TEST (PitchDetectorConfiguration, FollowsTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int decimationFactor;
        double decimatedRate;
        int minLag;
        int maxLag;
    };
    const Case cases[] = {
        { 22050.0, 1, 22050.0, 14, 254 },  { 32000.0, 2, 16000.0, 10, 247 },  { 44100.0, 3, 14700.0, 9, 227 },
        { 48000.0, 4, 12000.0, 8, 185 },   { 88200.0, 7, 12600.0, 8, 194 },   { 96000.0, 8, 12000.0, 8, 185 },
        { 176400.0, 14, 12600.0, 8, 194 }, { 192000.0, 16, 12000.0, 8, 185 },
    };

    PitchDetector detector;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        detector.prepare (c.sampleRate);
        EXPECT_EQ (detector.getDecimationFactor(), c.decimationFactor);
        EXPECT_EQ (detector.getDecimatedRate(), c.decimatedRate);
        EXPECT_EQ (detector.getMinLag(), c.minLag);
        EXPECT_EQ (detector.getMaxLag(), c.maxLag);
        EXPECT_EQ (detector.getLowpassCoefficient(), expectedLowpassCoefficient (c.sampleRate));
    }
}

TEST (PitchDetectorConfiguration, ConstructedForFortyEightKilohertzWithAClosedFilter)
{
    PitchDetector detector;
    EXPECT_EQ (detector.getDecimationFactor(), 4);
    EXPECT_EQ (detector.getDecimatedRate(), 12000.0);
    EXPECT_EQ (detector.getMinLag(), 8);
    EXPECT_EQ (detector.getMaxLag(), 185);
    EXPECT_EQ (detector.getLowpassCoefficient(), 0.0f);
    EXPECT_EQ (detector.getDetectedHz(), 0.0);

    // The zero coefficient lets nothing into the ring, so even a loud tone finds no pitch.
    const auto analyses = run (detector, 2048, sine (220.0, 48000.0, 0.9));
    ASSERT_EQ (pushesOf (analyses), std::vector<int> { 2048 });
    EXPECT_EQ (analyses[0].hz, 0.0);
}

//==============================================================================
TEST (PitchDetectorTiming, FirstAnalysisOnTheFiveHundredTwelfthStoredSampleThenEverySixtyFourth)
{
    struct Case
    {
        double sampleRate;
        int firstPush;
        int hop;
    };
    const Case cases[] = {
        { 48000.0, 2048, 256 }, { 44100.0, 1536, 192 }, { 22050.0, 512, 64 }, { 96000.0, 4096, 512 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        PitchDetector detector;
        detector.prepare (c.sampleRate);
        const auto analyses = run (detector, c.firstPush + 5 * c.hop, sine (220.0, c.sampleRate));
        EXPECT_EQ (pushesOf (analyses), expectedPushes (c.firstPush, c.hop, 6));
    }
}

TEST (PitchDetectorTiming, ResetAndPrepareStartTheWaitAgain)
{
    PitchDetector detector;
    detector.prepare (48000.0);

    // Stop between two stored samples, so that a stale decimation counter would show.
    ASSERT_FALSE (run (detector, 2048 + 130, sine (220.0, 48000.0)).empty());
    detector.reset();
    EXPECT_EQ (detector.getDetectedHz(), 0.0);
    EXPECT_EQ (pushesOf (run (detector, 2048 + 256, sine (220.0, 48000.0))), expectedPushes (2048, 256, 2));

    ASSERT_FALSE (run (detector, 1001, sine (220.0, 48000.0)).empty());
    detector.prepare (44100.0);
    EXPECT_EQ (detector.getDecimationFactor(), 3);
    EXPECT_EQ (pushesOf (run (detector, 1536 + 192, sine (220.0, 44100.0))), expectedPushes (1536, 192, 2));
}

//==============================================================================
TEST (PitchDetectorAccuracy, SteadyOneHundredTenHertzOnEveryAnalysis)
{
    PitchDetector detector;
    detector.prepare (48000.0);
    const auto analyses = run (detector, 2048 + 40 * 256, sine (110.0, 48000.0));

    ASSERT_EQ (analyses.size(), 41u);
    for (const auto& a : analyses)
        EXPECT_NEAR (a.hz, 110.0, 0.1) << "analysis at push " << a.push;
}

TEST (PitchDetectorAccuracy, SinesAcrossTheGuitarRange)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        for (const double hz : { 82.41, 110.0, 196.0, 440.0, 880.0, 1318.5 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz rate, " << hz << " Hz tone");
            PitchDetector detector;
            detector.prepare (sampleRate);
            const auto analyses = run (detector, 512 * detector.getDecimationFactor() * 3, sine (hz, sampleRate, 0.3));

            // The refinement resolves the period to a tenth of a lag step (0.1 Hz at 110 Hz and 48 kHz);
            // a missing or misdirected refinement is off by up to half a step.
            const double tolerance = 0.1 * hz * hz / detector.getDecimatedRate();
            ASSERT_EQ (analyses.size(), 17u);
            for (const auto& a : analyses)
                EXPECT_NEAR (a.hz, hz, tolerance) << "analysis at push " << a.push;
        }
    }
}

// Tones that must not be reported as they are; the expected value holds on every analysis.
TEST (PitchDetectorAccuracy, SilenceQuietTonesAndTonesOutsideTheRange)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        double hz;
        double amplitude;
        double expectedHz;
        double tolerance;
    };
    const Case cases[] = {
        { "silence", 48000.0, 110.0, 0.0, 0.0, 0.0 },
        { "60 Hz, period beyond the lag range", 48000.0, 60.0, 0.5, 0.0, 0.0 },
        { "1500 Hz, refines to just above the range", 48000.0, 1500.0, 0.5, 0.0, 0.0 },
        { "80 Hz into the capped lag", 22050.0, 80.0, 0.5, 22050.0 / 254.5, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchDetector detector;
        detector.prepare (c.sampleRate);
        const auto analyses =
            run (detector, 512 * detector.getDecimationFactor() * 3, sine (c.hz, c.sampleRate, c.amplitude));

        ASSERT_EQ (analyses.size(), 17u);
        for (const auto& a : analyses)
            EXPECT_NEAR (a.hz, c.expectedHz, c.tolerance) << "analysis at push " << a.push;
    }
}

//==============================================================================
// Crafted normalised difference curves: 1 everywhere except at the listed lags.
struct CurveCase
{
    const char* name;
    int minLag;
    int maxLag;
    double decimatedRate;
    std::map<int, double> points;
    double expectedHz;
};

std::array<double, PitchDetector::windowSize> makeCurve (const std::map<int, double>& points)
{
    std::array<double, PitchDetector::windowSize> curve;
    curve.fill (1.0);
    for (const auto& [lag, value] : points)
        curve[static_cast<std::size_t> (lag)] = value;
    return curve;
}

TEST (PitchDetectorEstimate, ThresholdDescentAndRefinementRules)
{
    const CurveCase cases[] = {
        { "deeper minima outside the lag range are ignored, 0.16 itself is not below the threshold",
          8,
          185,
          12000.0,
          { { 5, 0.01 }, { 100, 0.16 }, { 186, 0.0 }, { 200, 0.0 } },
          0.0 },
        { "the first lag under the threshold wins over a deeper later one",
          8,
          185,
          12000.0,
          { { 29, 0.75 }, { 30, 0.0 }, { 31, 0.25 }, { 59, 0.5 }, { 60, -1.0 }, { 61, 0.5 } },
          12000.0 / 30.25 },
        { "equal neighbours end the descent",
          8,
          185,
          12000.0,
          { { 19, 0.5 }, { 20, 0.0625 }, { 21, 0.0625 }, { 22, 0.03125 }, { 23, 0.5 } },
          12000.0 / 20.5 },
        { "the descent stops at maxLag and the offset clamps to +0.5",
          8,
          40,
          12000.0,
          { { 38, 0.125 }, { 39, 0.0625 }, { 40, 0.03125 }, { 41, 0.015625 } },
          12000.0 / 40.5 },
        { "the offset clamps to -0.5", 20, 185, 12000.0, { { 19, 0.0 }, { 20, 0.125 }, { 21, 0.5 } }, 12000.0 / 19.5 },
        // Dyadic values keep the curvature exact: 2^-41 is under the 1e-12 floor, 2^-37 above it.
        { "curvature under the floor gives no refinement",
          20,
          185,
          12000.0,
          { { 19, 0.125 + 0x1p-41 }, { 20, 0.125 }, { 21, 0.125 } },
          12000.0 / 20.0 },
        { "curvature above the floor is refined",
          20,
          185,
          12000.0,
          { { 19, 0.125 + 0x1p-37 }, { 20, 0.125 }, { 21, 0.125 } },
          12000.0 / 20.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto curve = makeCurve (c.points);
        EXPECT_EQ (PitchDetector::estimateFrequency (curve.data(), c.minLag, c.maxLag, c.decimatedRate), c.expectedHz);
    }
}

// Both bounds of the range are inclusive and nothing outside is clamped into it. The minimum at tau
// is refined by exactly +0.25, so the rates are chosen to land exactly on the bounds.
TEST (PitchDetectorEstimate, RangeBoundsAreInclusive)
{
    struct Case
    {
        int tau;
        double decimatedRate;
        double expectedHz;
    };
    const Case cases[] = {
        { 100, 65.0 * 100.25, 65.0 },
        { 100, 65.0 * 100.25 - 1.0e-6, 0.0 },
        { 10, 1500.0 * 10.25, 1500.0 },
        { 10, 1500.0 * 10.25 + 1.0e-6, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.decimatedRate);
        const auto curve = makeCurve ({ { c.tau - 1, 0.75 }, { c.tau, 0.0 }, { c.tau + 1, 0.25 } });
        EXPECT_EQ (PitchDetector::estimateFrequency (curve.data(), 2, 254, c.decimatedRate), c.expectedHz);
    }
}

//==============================================================================
// A plain rendering of the detector: one lag at a time, every sum in index order.
class ReferenceDetector
{
public:
    explicit ReferenceDetector (double sampleRate)
        : decimationFactor (std::max (1, static_cast<int> (sampleRate / 12000.0))),
          decimatedRate (sampleRate / decimationFactor),
          minLag (std::max (2, static_cast<int> (decimatedRate / 1500.0))),
          maxLag (std::min (254, static_cast<int> (std::ceil (decimatedRate / 65.0)))),
          coefficient (expectedLowpassCoefficient (sampleRate))
    {
    }

    bool push (float x)
    {
        state1 = state1 + (x - state1) * coefficient;
        state2 = state2 + (state1 - state2) * coefficient;
        if (++sinceStored < decimationFactor)
            return false;

        sinceStored = 0;
        ring[next] = state2;
        next = (next + 1) % ring.size();
        ++stored;
        if (stored < 512 || (stored - 512) % 64 != 0)
            return false;

        analyse();
        return true;
    }

    double detectedHz = 0.0;
    // Of the last analysis: the frame's sum of squares, and the running sum after the last lag (0 when
    // the energy floor stopped it).
    double energy = 0.0;
    double runningSum = 0.0;

private:
    void analyse()
    {
        std::array<float, 512> x;
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = ring[(next + i) % ring.size()];

        energy = 0.0;
        for (const float sample : x)
            energy += static_cast<double> (sample * sample);

        detectedHz = 0.0;
        runningSum = 0.0;
        if (energy < 1.0e-9)
            return;

        std::array<double, 256> d {};
        d[0] = 1.0;
        for (int tau = 1; tau <= maxLag + 1; ++tau)
        {
            double sum = 0.0;
            for (int j = 0; j < 256; ++j)
            {
                const float difference = x[static_cast<std::size_t> (j)] - x[static_cast<std::size_t> (j + tau)];
                const double wide = difference;
                sum += wide * wide;
            }
            runningSum += sum;
            d[static_cast<std::size_t> (tau)] = runningSum > 1.0e-15 ? tau * sum / runningSum : 1.0;
        }

        detectedHz = estimate (d);
    }

    double estimate (const std::array<double, 256>& d) const
    {
        int tau = minLag;
        while (tau <= maxLag && d[static_cast<std::size_t> (tau)] >= 0.16)
            ++tau;
        if (tau > maxLag)
            return 0.0;

        while (tau < maxLag && d[static_cast<std::size_t> (tau + 1)] < d[static_cast<std::size_t> (tau)])
            ++tau;

        const auto before = d[static_cast<std::size_t> (tau - 1)];
        const auto at = d[static_cast<std::size_t> (tau)];
        const auto after = d[static_cast<std::size_t> (tau + 1)];
        const auto curvature = before - 2.0 * at + after;
        double offset = 0.0;
        if (std::abs (curvature) > 1.0e-12)
            offset = std::min (0.5, std::max (-0.5, 0.5 * (before - after) / curvature));

        const auto hz = decimatedRate / (tau + offset);
        return hz >= 65.0 && hz <= 1500.0 ? hz : 0.0;
    }

    const int decimationFactor;
    const double decimatedRate;
    const int minLag;
    const int maxLag;
    const float coefficient;
    std::array<float, 512> ring {};
    std::size_t next = 0;
    long stored = 0;
    int sinceStored = 0;
    float state1 = 0.0f;
    float state2 = 0.0f;
};

// A melody of plucked notes across the guitar range, half a second each: two slightly inharmonic
// partials decaying, with a little noise. Long enough that an analysis which rounds a single
// operation differently shows in some of the refined frequencies.
auto pluckedMelody (double sampleRate)
{
    return [=, seed = std::uint32_t { 12345 }] (int n) mutable
    {
        constexpr double notes[] = { 740.0, 329.6, 1046.5, 98.0, 196.0, 523.25, 82.41, 1318.5 };
        const int noteLength = static_cast<int> (sampleRate / 2.0);
        const double hz = notes[(n / noteLength) % 8];
        const double t = (n % noteLength) / sampleRate;

        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double> (seed >> 8) / 16777216.0 - 0.5;
        const double tone = std::sin (twoPi * hz * t) + 0.4 * std::sin (twoPi * 2.01 * hz * t + 0.3);
        return static_cast<float> (0.6 * std::exp (-t / 0.8) * tone + 0.02 * noise);
    };
}

TEST (PitchDetectorAnalysis, MatchesAPlainReferenceBitForBit)
{
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        PitchDetector detector;
        detector.prepare (exactlyEqual (sampleRate, 48000.0) ? 44100.0 : 48000.0);
        run (detector, 3000, sine (300.0, 48000.0, 0.8));
        // prepare must leave nothing of the earlier signal in the filters.
        detector.prepare (sampleRate);

        ReferenceDetector reference (sampleRate);
        auto melody = pluckedMelody (sampleRate);
        const auto numSamples = static_cast<int> (4.0 * sampleRate);
        int analyses = 0;
        int pitched = 0;
        for (int n = 0; n < numSamples; ++n)
        {
            const float x = melody (n);
            const bool analysed = detector.pushSample (x);
            ASSERT_EQ (analysed, reference.push (x)) << "push " << n;
            if (! analysed)
                continue;

            ++analyses;
            pitched += reference.detectedHz > 0.0 ? 1 : 0;
            ASSERT_EQ (detector.getDetectedHz(), reference.detectedHz) << "push " << n;
        }
        EXPECT_EQ (analyses, (numSamples / detector.getDecimationFactor() - 512) / 64 + 1);
        EXPECT_GE (pitched, analyses * 9 / 10);
    }
}

struct FloorCase
{
    double amplitude;
    bool pitched;
};

// Frame energies within a factor of two on either side of the 1e-9 floor, at 48 kHz where the frame
// energy of a 110 Hz sine is about 256 times its squared amplitude. The floor is on the sum of squares:
// a floor on their mean would silence both.
TEST (PitchDetectorFloors, EnergyFloorIsOnTheFrameSumOfSquares)
{
    for (const auto& c : { FloorCase { 1.65e-6, false }, FloorCase { 2.4e-6, true } })
    {
        SCOPED_TRACE (c.amplitude);
        PitchDetector detector;
        detector.prepare (48000.0);
        ReferenceDetector reference (48000.0);
        const auto tone = sine (110.0, 48000.0, c.amplitude);

        int analyses = 0;
        for (int n = 0; n < 3 * 2048; ++n)
        {
            const auto x = tone (n);
            reference.push (x);
            if (! detector.pushSample (x))
                continue;

            ++analyses;
            if (c.pitched)
            {
                ASSERT_GE (reference.energy, 1.0e-9);
                ASSERT_LT (reference.energy, 2.0e-9);
                EXPECT_NEAR (detector.getDetectedHz(), 110.0, 0.1) << "push " << n;
            }
            else
            {
                ASSERT_LT (reference.energy, 1.0e-9);
                ASSERT_GT (reference.energy, 0.5e-9);
                EXPECT_EQ (detector.getDetectedHz(), 0.0) << "push " << n;
            }
        }
        EXPECT_EQ (analyses, 17);
    }
}

// The first frame at 48 kHz holds decimated samples 0 ... 511, taken from input samples 4i + 3, and the
// window with its lags reads entries up to 255 + 186 = 441 of it. So a faint tone before input 1768
// fills everything the difference function sees, and a loud burst after it passes only the energy
// test. d' does not depend on the scale of the window: the two levels differ only in whether the
// running sum has passed 1e-15.
TEST (PitchDetectorFloors, RunningSumFloorFlattensTheCurveOfAFaintWindow)
{
    constexpr int burstStart = 4 * 442;
    for (const auto& c : { FloorCase { 1.3e-10, false }, FloorCase { 2.6e-10, true } })
    {
        SCOPED_TRACE (c.amplitude);
        PitchDetector detector;
        detector.prepare (48000.0);
        ReferenceDetector reference (48000.0);
        const auto faint = sine (110.0, 48000.0, c.amplitude);

        for (int n = 0; n < 2047; ++n)
        {
            const auto x = n < burstStart ? faint (n) : 0.01f;
            reference.push (x);
            ASSERT_FALSE (detector.pushSample (x));
        }
        reference.push (0.01f);
        ASSERT_TRUE (detector.pushSample (0.01f));

        ASSERT_GT (reference.energy, 1.0e-9);
        if (c.pitched)
        {
            EXPECT_GT (reference.runningSum, 1.0e-15);
            EXPECT_NEAR (detector.getDetectedHz(), 110.0, 0.5);
        }
        else
        {
            EXPECT_LE (reference.runningSum, 1.0e-15);
            EXPECT_EQ (detector.getDetectedHz(), 0.0);
        }
    }
}

} // namespace
