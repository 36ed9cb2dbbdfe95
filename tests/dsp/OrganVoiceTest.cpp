/*
 * Checks the organ voice against a plain second implementation and against direct measurements of
 * its output. The tables and helper functions hold the expected partial mix, fade and drive, and
 * both the reference voice and the spectrum test build on them. The reference must match the voice
 * bit for bit, so the order and width of its arithmetic matter as much as the formula. Voice and
 * reference both carry phases from one call to the next, so they agree only when each gets the
 * same frequencies and sample rates from the same starting point. The other tests cover silence,
 * reset, stereo balance, output bounds, the fade near the top of the band and the spectrum.
 */
#include "OrganVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
using orvalen::OrganVoice;
using orvalen::StereoSample;

constexpr double twoPi = 6.283185307179586;
constexpr int numPartials = OrganVoice::numPartials;
// This table, the two gain tables and the result of amplitudesFor share one index. Partials are
// numbered from one in the test comments and traces, so partial 4 is index 3, the 3x multiple, not
// the 4x one.
constexpr std::array<double, numPartials> multiples { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
// For each partial the squares of the left and right gains add up to about 1, for example 0.93 and
// 0.38 give 1.009, so panning hardly changes a partial's power.
constexpr std::array<float, numPartials> leftGains { 0.7071f, 0.7071f, 0.7071f, 0.93f, 0.7071f, 0.38f, 0.85f };
constexpr std::array<float, numPartials> rightGains { 0.7071f, 0.7071f, 0.7071f, 0.38f, 0.7071f, 0.93f, 0.52f };

std::array<float, numPartials> amplitudesFor (float r, float F)
{
    // The brackets fix the float rounding order that the exact comparison relies on, so regrouping
    // a product can break it in the last bit. With r = 0.5 and F = 1 the row is 0.42, 1, 0.3,
    // 0.11, 0.075, 0.075, 0.05.
    return { 0.42f * F, 1.0f, 0.6f * r, (0.22f * F) * r, (0.3f * r) * r, (0.15f * F) * r, (0.1f * F) * r };
}

double fadeFor (double partialHz, double sampleRate)
{
    // At 48 kHz this is (23040 - partialHz) / 3840: 1 at 19200 Hz, 0.5 at 21120 Hz and 0 at 23040
    // Hz. Lower partials give more than 1 and higher ones less than 0, hence the limits below.
    const double q = (0.48 * sampleRate - partialHz) / (0.08 * sampleRate);
    return q < 0.0 ? 0.0 : std::min (1.0, q);
}

float driveFor (float envelope, float levelGain, float fullOrgan)
{
    // The divisor lowers the drive as the full organ adds partials: with envelope and level at 1
    // it falls from 0.72 to about 0.533 at fullOrgan 1.
    return ((envelope * 0.72f) * levelGain) / (1.0f + 0.35f * fullOrgan);
}

// The voice written out plainly, one partial after the other.
struct ReferenceVoice
{
    // Phases count cycles, not radians, and start at 0, the same state the tests expect of a new
    // or reset voice.
    std::array<double, numPartials> phases {};

    StereoSample render (double f, float e, float r, float F, float g, double fs)
    {
        const auto amplitudes = amplitudesFor (r, F);
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t k = 0; k < numPartials; ++k)
        {
            // The sine is read before the phase advances, so the first sample is sin(0) = 0 for
            // every partial. It is computed in double and only then narrowed; a float sine could
            // round differently.
            const auto s = static_cast<float> (std::sin (twoPi * phases[k]));
            phases[k] = phases[k] + (multiples[k] * f) / fs;
            // Dropping the whole cycles keeps the phase within one turn, so its precision does not
            // decline as a note goes on.
            phases[k] = phases[k] - std::floor (phases[k]);
            const float v = (s * amplitudes[k]) * static_cast<float> (fadeFor (multiples[k] * f, fs));
            // Float addition depends on order, so the partials must be summed in index order for
            // the result to match exactly.
            left = left + leftGains[k] * v;
            right = right + rightGains[k] * v;
        }
        const float drive = driveFor (e, g, F);
        return { std::tanh (drive * left), std::tanh (drive * right) };
    }
};

//==============================================================================
TEST (OrganVoiceRender, MatchesTheFormulaExactlyWhileEveryInputMoves)
{
    struct Case
    {
        double sampleRate;
        double startHz;
        double endHz;
    };
    // At 22.05 kHz the sweep takes the 8x partial through its fade and out.
    const Case cases[] = { { 48000.0, 82.0, 1500.0 }, { 22050.0, 1000.0, 1500.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        OrganVoice voice;
        ReferenceVoice reference;
        constexpr int length = 400;
        for (int n = 0; n < length; ++n)
        {
            const double t = n / static_cast<double> (length - 1);
            const double f = c.startHz + (c.endHz - c.startHz) * t;
            const auto e = static_cast<float> (std::sin (3.14159 * t));
            const auto r = static_cast<float> (t);
            // Stays at 0 for the first quarter of the sweep and at 1 for the last, so both end
            // values and the ramp between them are covered.
            const auto F = static_cast<float> (std::clamp (2.0 * t - 0.5, 0.0, 1.0));
            const auto g = static_cast<float> (0.5 + 2.5 * t);

            const auto actual = voice.renderSample (f, e, r, F, g, c.sampleRate);
            const auto expected = reference.render (f, e, r, F, g, c.sampleRate);
            ASSERT_EQ (actual.left, expected.left) << "sample " << n;
            ASSERT_EQ (actual.right, expected.right) << "sample " << n;
        }
    }
}

TEST (OrganVoiceRender, SilentWithoutEnvelopeOrLevelWhileThePhasesRunOn)
{
    struct Case
    {
        const char* name;
        float envelope;
        float levelGain;
    };
    const Case cases[] = { { "envelope 0", 0.0f, 1.0f }, { "level 0", 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrganVoice voice;
        ReferenceVoice reference;
        for (int n = 0; n < 37; ++n)
        {
            const auto out = voice.renderSample (330.0, c.envelope, 1.0f, 1.0f, c.levelGain, 48000.0);
            ASSERT_EQ (out.left, 0.0f);
            ASSERT_EQ (out.right, 0.0f);
            // Phase movement depends only on frequency and sample rate, so the reference can run
            // at full envelope and level here and still stay in step with the silent voice.
            reference.render (330.0, 1.0f, 1.0f, 1.0f, 1.0f, 48000.0);
        }

        const auto out = voice.renderSample (330.0, 1.0f, 1.0f, 1.0f, 1.0f, 48000.0);
        const auto expected = reference.render (330.0, 1.0f, 1.0f, 1.0f, 1.0f, 48000.0);
        // Guards the comparison below: if the expected sample were 0, a voice whose phases had
        // stood still would match it too.
        ASSERT_NE (expected.left, 0.0f);
        EXPECT_EQ (out.left, expected.left);
        EXPECT_EQ (out.right, expected.right);
    }
}

TEST (OrganVoiceRender, FirstSampleAfterResetIsSilent)
{
    OrganVoice voice;
    for (int n = 0; n < 100; ++n)
        voice.renderSample (440.0, 1.0f, 0.7f, 1.0f, 2.0f, 44100.0);
    voice.reset();

    const auto first = voice.renderSample (440.0, 1.0f, 0.7f, 1.0f, 2.0f, 44100.0);
    EXPECT_EQ (first.left, 0.0f);
    EXPECT_EQ (first.right, 0.0f);
    // The second sample reads phases that have moved off zero, so a voice that merely stays silent
    // after the reset fails here.
    const auto second = voice.renderSample (440.0, 1.0f, 0.7f, 1.0f, 2.0f, 44100.0);
    EXPECT_NE (second.left, 0.0f);
}

// Only the full-organ partials 4, 6 and 7 are panned, and each carries the registration.
TEST (OrganVoiceRender, CentredWhenNoPannedPartialSounds)
{
    struct Case
    {
        float registration;
        float fullOrgan;
    };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.3f, 0.0f }, { 0.77f, 0.0f },
                           { 1.0f, 0.0f }, { 0.0f, 0.4f }, { 0.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "registration " << c.registration << ", full organ " << c.fullOrgan);
        OrganVoice voice;
        float loudest = 0.0f;
        for (int n = 0; n < 2000; ++n)
        {
            const auto out = voice.renderSample (331.7, 1.0f, c.registration, c.fullOrgan, 1.5f, 44100.0);
            // Exact equality holds because the panned partials have amplitude 0 and add nothing,
            // while the remaining ones use the same gain on both sides.
            ASSERT_EQ (out.left, out.right) << "sample " << n;
            loudest = std::max (loudest, std::abs (out.left));
        }
        // Rules out a voice that passes the equality check by being silent.
        EXPECT_GT (loudest, 0.1f);
    }
}

// A float32 tanh rounds to exactly +-1 once its argument passes about 9, so the bound is closed.
TEST (OrganVoiceRender, BoundedForAnyDrive)
{
    OrganVoice voice;
    for (int n = 0; n < 2000; ++n)
    {
        // The drive comes to about 5e29, which still fits in a float, so the tanh gets a huge but
        // finite argument. A NaN would fail the comparisons below.
        const auto out = voice.renderSample (523.25, 1.0f, 1.0f, 1.0f, 1.0e30f, 48000.0);
        ASSERT_TRUE (std::abs (out.left) <= 1.0f) << "sample " << n;
        ASSERT_TRUE (std::abs (out.right) <= 1.0f) << "sample " << n;
    }
}

//==============================================================================
TEST (OrganVoiceFade, FadesPartialsBetweenFortyAndFortyEightPercentOfTheRate)
{
    struct Case
    {
        double partialHz;
        double sampleRate;
        double expected;
    };
    const Case cases[] = {
        { 8.0 * 1200.0, 22050.0, (10584.0 - 9600.0) / 1764.0 }, // about 0.558
        { 6.0 * 1200.0, 22050.0, 1.0 },
        { 0.40 * 48000.0, 48000.0, 1.0 },
        { 0.44 * 48000.0, 48000.0, 0.5 },
        { 0.48 * 48000.0, 48000.0, 0.0 },
        { 24000.0, 48000.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.partialHz << " Hz at " << c.sampleRate << " Hz");
        EXPECT_NEAR (OrganVoice::aliasFade (c.partialHz, c.sampleRate), c.expected, 1.0e-12);
    }

    // The highest partial here is 8 x 1500 = 12000 Hz, below the 17640 Hz where the fade begins at
    // 44.1 kHz, so the factor must be exactly 1.
    for (const double sampleRate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const double multiple : multiples)
            EXPECT_EQ (OrganVoice::aliasFade (multiple * 1500.0, sampleRate), 1.0) << sampleRate << ", " << multiple;
}

//==============================================================================
// Amplitude of the component at an exact bin, from a plain DFT.
double amplitudeAt (const std::vector<float>& signal, int bin)
{
    const auto length = static_cast<int> (signal.size());
    std::complex<double> sum;
    for (int n = 0; n < length; ++n)
    {
        // Taking the remainder in integers keeps the angle within one turn without rounding error.
        const double angle = twoPi * static_cast<double> ((static_cast<long> (bin) * n) % length) / length;
        sum += static_cast<double> (signal[static_cast<std::size_t> (n)]) * std::polar (1.0, -angle);
    }
    // A real sine splits evenly between its bin and the mirrored one, hence the factor 2. This
    // holds for bins strictly between 0 and length / 2.
    return 2.0 * std::abs (sum) / length;
}

// A small drive keeps the tanh linear to about 1e-6, so each partial's amplitude and pan can be read
// off the spectrum. The frequency and length put every partial on an exact bin.
TEST (OrganVoiceSpectrum, PartialAmplitudesAndPansFollowTheTable)
{
    struct Case
    {
        double sampleRate;
        double hz;
        int length;
        int halfHzBin; // bin of the partial one octave below
        float registration;
        float fullOrgan;
    };
    const Case cases[] = {
        { 48000.0, 375.0, 1024, 4, 1.0f, 1.0f },
        { 48000.0, 375.0, 1024, 4, 0.0f, 1.0f },
        { 48000.0, 375.0, 1024, 4, 0.5f, 0.0f },
        // 8x partial at 9600 Hz faded to about 0.558.
        { 22050.0, 1200.0, 1176, 32, 1.0f, 1.0f },
    };
    constexpr float levelGain = 1.0e-3f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz at " << c.sampleRate << " Hz, registration " << c.registration
                                         << ", full organ " << c.fullOrgan);
        OrganVoice voice;
        std::vector<float> left, right;
        for (int n = 0; n < c.length; ++n)
        {
            const auto out = voice.renderSample (c.hz, 1.0f, c.registration, c.fullOrgan, levelGain, c.sampleRate);
            left.push_back (out.left);
            right.push_back (out.right);
        }

        const double drive = driveFor (1.0f, levelGain, c.fullOrgan);
        const auto amplitudes = amplitudesFor (c.registration, c.fullOrgan);
        for (std::size_t k = 0; k < numPartials; ++k)
        {
            SCOPED_TRACE (testing::Message() << "partial " << k + 1);
            // Doubling makes the 0.5 multiple a whole number: at 48 kHz the multiples 0.5, 1 and 8
            // land on bins 4, 8 and 64.
            const auto bin = static_cast<int> (2.0 * multiples[k]) * c.halfHzBin;
            const double partial = amplitudes[k] * fadeFor (multiples[k] * c.hz, c.sampleRate) * drive;
            // The tolerance scales with the drive, so it is 1e-4 of the fundamental's amplitude
            // before panning. Partials with amplitude 0 are checked as well, so a stray one fails.
            EXPECT_NEAR (amplitudeAt (left, bin), leftGains[k] * partial, 1.0e-4 * drive);
            EXPECT_NEAR (amplitudeAt (right, bin), rightGains[k] * partial, 1.0e-4 * drive);
        }
    }
}

} // namespace
