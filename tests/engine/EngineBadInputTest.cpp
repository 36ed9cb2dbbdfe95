// Samples that are not numbers, or are absurdly large, in the guitar input: a single bad sample must
// not switch the organ off, and large finite samples go through the chain as they always did.
#include "EngineTestSupport.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace orvalen::enginetest
{
namespace
{

constexpr double rate = 48000.0;

// A steady note on the left, another on the right, long enough for the organ to be tracking well before
// the bad sample and for a whole hold time and more after it.
Signal twoNotes()
{
    return { pluck (rate, 110.0, 0.6f, 0.5, 7), sine (rate, 415.0, 0.3f, 0.5) };
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct BadSampleCase
{
    Layout layout;
    int channel;
    float value;
    const char* valueName;
};

std::string nameOf (const BadSampleCase& c)
{
    return std::string (layoutName (c.layout)) + "Channel" + std::to_string (c.channel) + c.valueName;
}

std::ostream& operator<< (std::ostream& stream, const BadSampleCase& c)
{
    return stream << nameOf (c);
}

std::string caseName (const ::testing::TestParamInfo<BadSampleCase>& testInfo)
{
    return nameOf (testInfo.param);
}

class BadSample : public ::testing::TestWithParam<BadSampleCase>
{
};

// The tracking path takes the bad sample as silence, so from the next sample on every output sample is
// exactly what the same input with a zero in its place gives; only the dry signal at that one sample
// carries the bad value on, in each channel it feeds.
TEST_P (BadSample, IsHeardOnceAndLeavesTheOrganAsASilentSampleWould)
{
    const auto& c = GetParam();
    const auto badIndex = static_cast<std::size_t> (0.25 * rate);

    auto withBadSample = twoNotes();
    auto withZero = withBadSample;
    withBadSample[static_cast<std::size_t> (c.channel)][badIndex] = c.value;
    withZero[static_cast<std::size_t> (c.channel)][badIndex] = 0.0f;

    Engine bad (c.layout, rate);
    Engine clean (c.layout, rate);
    const auto rendered = bad.process (withBadSample, 256);
    const auto expected = clean.process (withZero, 256);
    ASSERT_GT (expected.tracked.back(), 100.0f) << "the organ must be tracking the note at the end";

    for (std::size_t channel = 0; channel < rendered.output.size(); ++channel)
    {
        // A mono input feeds both output channels as the dry signal.
        const bool carriesBadSample = static_cast<int> (channel) == c.channel || c.layout == Layout::monoToStereo;
        for (std::size_t i = 0; i < rendered.output[channel].size(); ++i)
        {
            const auto actual = rendered.output[channel][i];
            if (i == badIndex && carriesBadSample)
            {
                ASSERT_FALSE (std::isfinite (actual)) << "channel " << channel;
                continue;
            }
            ASSERT_TRUE (sameBits (actual, expected.output[channel][i])) << "channel " << channel << " sample " << i;
        }
    }
    EXPECT_EQ (rendered.tracked, expected.tracked);
}

std::vector<BadSampleCase> badSampleCases()
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    const std::pair<float, const char*> values[] { { std::numeric_limits<float>::quiet_NaN(), "NaN" },
                                                   { infinity, "PlusInfinity" },
                                                   { -infinity, "MinusInfinity" } };
    std::vector<BadSampleCase> cases;
    for (const auto layout : { Layout::mono, Layout::monoToStereo, Layout::stereo })
        for (int channel = 0; channel < inputChannels (layout); ++channel)
            for (const auto& [value, name] : values)
                cases.push_back ({ layout, channel, value, name });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Inputs, BadSample, ::testing::ValuesIn (badSampleCases()), caseName);

// A gain of 30 dB on a sample that large overflows to infinity before the envelope sees it.
TEST (BadSample, FiniteInputThatOverflowsTheInputGainIsSilenceForTheTracker)
{
    auto withHugeSample = twoNotes();
    auto withZero = withHugeSample;
    const auto index = static_cast<std::size_t> (0.25 * rate);
    withHugeSample[0][index] = 3.0e38f;
    withZero[0][index] = 0.0f;

    Settings loud;
    loud.input = 30.0f;
    loud.mix = 0.0f;
    Engine huge (Layout::mono, rate, loud);
    Engine clean (Layout::mono, rate, loud);
    const auto rendered = huge.process (withHugeSample, 512);
    const auto expected = clean.process (withZero, 512);

    ASSERT_GT (expected.tracked.back(), 100.0f);
    EXPECT_EQ (rendered.tracked, expected.tracked);
    EXPECT_EQ (rendered.output[0][index], 3.0e38f) << "mix 0 passes the dry sample through";
}

// Large but ordinary numbers are no fault: the chain computes with them exactly as the plain chain does.
TEST (BadSample, MillionSampleGoesThroughThePlainChainUnchanged)
{
    for (const auto layout : { Layout::mono, Layout::monoToStereo, Layout::stereo })
    {
        SCOPED_TRACE (layoutName (layout));
        auto input = twoNotes();
        input[0][static_cast<std::size_t> (0.25 * rate)] = 1.0e6f;
        input[0][static_cast<std::size_t> (0.30 * rate)] = -1.0e6f;

        Engine engine (layout, rate);
        const auto rendered = engine.process (input, 1);
        ReferenceEngine model (rate, readSettings (engine.get()), layout);
        const auto steps = model.run (input);

        ASSERT_GT (rendered.tracked.back(), 100.0f);
        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            ASSERT_TRUE (sameBits (rendered.output[0][i], steps[i].left)) << "sample " << i;
            if (layout != Layout::mono)
            {
                ASSERT_TRUE (sameBits (rendered.output[1][i], steps[i].right)) << "sample " << i;
            }
            ASSERT_EQ (rendered.tracked[i], steps[i].tracked) << "sample " << i;
        }
    }
}

} // namespace
} // namespace orvalen::enginetest
