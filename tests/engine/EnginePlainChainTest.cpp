// The processor against the straightforward chain (the plain detector and voice, every gain, sine, fade and
// tanh computed on every sample), bit for bit on every output sample: through notes, rests that close the
// gate, the reverb's tail after the last note and automation of every parameter, at each rate and layout,
// in blocks of changing size.
#include "EngineTestSupport.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace orvalen::enginetest
{
namespace
{

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The plain voice, counting the zeros it returns with the sign bit set: where the processor's voice may
// return +0 instead, so that only the output can show whether that matters.
struct CountingPlainVoice : test::PlainOrganVoice
{
    template <typename... Inputs>
    StereoSample renderSample (Inputs... inputs) noexcept
    {
        const auto out = PlainOrganVoice::renderSample (inputs...);
        for (const auto sample : { out.left, out.right })
            negativeZeros += sample == 0.0f && std::signbit (sample) ? 1 : 0;
        return out;
    }

    static inline long negativeZeros = 0;
};

using CountingPlainChain = BasicReferenceEngine<test::PlainPitchDetector, CountingPlainVoice>;

// Rests hold -0 as well as +0, which the blend passes on as dry signal.
std::vector<float> rest (double rate, double seconds)
{
    auto samples = silence (static_cast<int> (std::lround (seconds * rate)));
    for (std::size_t i = 0; i < samples.size(); i += 3)
        samples[i] = -0.0f;
    return samples;
}

// Notes, a legato change, a rest longer than the hold, a quiet tone around the gate threshold, and a long
// rest for the reverb's tail; on the right a quieter line of its own.
Signal phrase (double rate)
{
    auto left =
        concatenate ({ pluck (rate, 196.0, 0.6f, 0.25, 3), pluck (rate, 262.0, 0.5f, 0.15, 4), rest (rate, 0.2),
                       pluck (rate, 330.0, 0.6f, 0.25, 5), sine (rate, 110.0, 0.004f, 0.2), rest (rate, 0.85) });
    auto right = concatenate ({ sine (rate, 415.0, 0.3f, 0.6), rest (rate, 0.4) });
    right.resize (left.size(), -0.0f);
    return { left, right };
}

struct Change
{
    double seconds;
    const char* id;
    float value;
};

// Ramps of every parameter, among them the registration to 0 (most partials silent), the full organ on
// and off, the mix through 0 and the gate threshold across the quiet tone.
const Change automation[] = {
    { 0.10, "level", 0.0f },   { 0.20, "registration", 0.0f }, { 0.30, "fullorgan", 1.0f }, { 0.35, "input", 12.0f },
    { 0.50, "mix", 40.0f },    { 0.65, "registration", 1.0f }, { 0.75, "gate", -40.0f },    { 0.90, "mix", 0.0f },
    { 0.95, "mix", 100.0f },   { 1.05, "fullorgan", 0.0f },    { 1.20, "level", -36.0f },   { 1.30, "level", 6.0f },
    { 1.40, "input", -12.0f }, { 1.50, "gate", -80.0f },
};

struct LayoutRate
{
    Layout layout;
    double sampleRate;
};

class EnginePlainChain : public ::testing::TestWithParam<LayoutRate>
{
};

TEST_P (EnginePlainChain, EveryOutputSampleHasThePlainChainsBits)
{
    // Two names rather than a structured binding, which a lambda may not capture before C++20.
    const auto layout = GetParam().layout;
    const auto rate = GetParam().sampleRate;
    const auto input = phrase (rate);
    const auto numSamples = static_cast<int> (input[0].size());
    const std::vector<int> blockPattern { 1, 7, 64, 512, 3, 256 };

    Engine engine (layout, rate, {}, 512);
    const auto initial = readSettings (engine.get());
    std::vector<Settings> blockSettings;
    std::size_t nextChange = 0;
    const auto rendered = engine.process (
        input, blockPattern, 0.0f,
        [&] (int start)
        {
            for (; nextChange < std::size (automation) && automation[nextChange].seconds * rate <= start; ++nextChange)
                setParameter (engine.get(), automation[nextChange].id, automation[nextChange].value);
            blockSettings.push_back (readSettings (engine.get()));
        });
    ASSERT_EQ (nextChange, std::size (automation));

    CountingPlainVoice::negativeZeros = 0;
    CountingPlainChain plain (rate, initial, layout);
    Signal expected (rendered.output.size(), std::vector<float> (static_cast<std::size_t> (numSamples)));
    std::vector<float> expectedTracked;
    std::size_t blockIndex = 0;
    for (int start = 0; start < numSamples;)
    {
        plain.startBlock (blockSettings[blockIndex]);
        const auto length = std::min (blockPattern[blockIndex++ % blockPattern.size()], numSamples - start);
        for (int i = start; i < start + length; ++i)
        {
            const auto n = static_cast<std::size_t> (i);
            const auto step = plain.processSample (input[0][n], input[1][n]);
            expected[0][n] = step.left;
            if (expected.size() > 1)
                expected[1][n] = step.right;
            if (i == start + length - 1)
                expectedTracked.push_back (step.tracked);
        }
        start += length;
    }

    for (std::size_t channel = 0; channel < expected.size(); ++channel)
        for (std::size_t i = 0; i < expected[channel].size(); ++i)
            ASSERT_EQ (bitsOf (rendered.output[channel][i]), bitsOf (expected[channel][i]))
                << "channel " << channel << ", sample " << i << ": " << rendered.output[channel][i] << " against "
                << expected[channel][i];
    EXPECT_EQ (rendered.tracked, expectedTracked);

    // The run covered what matters: notes tracked and let go, a reverb tail ringing on after the last note,
    // and the plain voice answering -0 where the processor's voice may answer +0.
    EXPECT_TRUE (std::any_of (rendered.tracked.begin(), rendered.tracked.end(), [] (float f) { return f > 0.0f; }));
    EXPECT_EQ (rendered.tracked.back(), 0.0f);
    const auto tailStart = static_cast<std::size_t> (numSamples) - static_cast<std::size_t> (0.5 * rate);
    EXPECT_GT (rms (rendered.output[0], tailStart, static_cast<std::size_t> (numSamples)), 1.0e-5);
    EXPECT_GT (CountingPlainVoice::negativeZeros, 0);
}

// The organ's envelope reaches exactly 0 about 1.3 s after a note, while the reverb's tail rings on for
// good; a host's reset then empties the reverb. The tail, the silence after the reset, the note after that
// and its tail all keep the bits of the plain chain, which runs its reverb on every sample.
TEST (EnginePlainChainReset, ReverbTailAndTheSilenceAfterAResetKeepThePlainChainsBits)
{
    constexpr double rate = 48000.0;
    const auto tailAndSilence = concatenate ({ pluck (rate, 247.0, 0.6f, 0.3, 6), rest (rate, 2.0) });
    const auto afterReset = concatenate ({ rest (rate, 0.1), pluck (rate, 196.0, 0.6f, 0.3, 8), rest (rate, 0.6) });

    for (const auto layout : { Layout::mono, Layout::stereo })
    {
        SCOPED_TRACE (layoutName (layout));
        Engine engine (layout, rate);
        PlainChain plain (rate, readSettings (engine.get()), layout);
        long compared = 0;
        for (const auto* part : { &tailAndSilence, &afterReset })
        {
            const Signal input { *part, *part };
            const auto rendered = engine.process (input, 256);
            for (std::size_t i = 0; i < part->size(); ++i, ++compared)
            {
                const auto step = plain.processSample ((*part)[i], (*part)[i]);
                ASSERT_EQ (bitsOf (rendered.output[0][i]), bitsOf (step.left)) << "sample " << compared;
                if (layout != Layout::mono)
                {
                    ASSERT_EQ (bitsOf (rendered.output[1][i]), bitsOf (step.right)) << "sample " << compared;
                }
            }
            engine.get().reset();
            plain.reset();
        }
    }

    // Long after the organ fell silent the first part's tail still rang; the comparison covered it.
    Engine engine (Layout::mono, rate);
    const auto rendered = engine.process ({ tailAndSilence }, 256);
    const auto lastTenth = tailAndSilence.size() - static_cast<std::size_t> (0.1 * rate);
    EXPECT_GT (rms (rendered.output[0], lastTenth, tailAndSilence.size()), 0.0);
}

std::vector<LayoutRate> layoutRates()
{
    std::vector<LayoutRate> cases;
    for (const auto layout : { Layout::mono, Layout::monoToStereo, Layout::stereo })
        for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            cases.push_back ({ layout, rate });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (LayoutsAndRates,
                          EnginePlainChain,
                          ::testing::ValuesIn (layoutRates()),
                          [] (const auto& testInfo)
                          {
                              return std::string (layoutName (testInfo.param.layout)) +
                                     std::to_string (static_cast<int> (testInfo.param.sampleRate));
                          });

} // namespace
} // namespace orvalen::enginetest
