// What reaches the output: the dry/wet blend for each bus layout, which input channel is tracked, and
// what the "input" and "level" gains may and may not touch.
#include "EngineTestSupport.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

namespace orvalen::enginetest
{
namespace
{

// Every bus layout the engine accepts in these tests. Adding one here also multiplies the
// parameterised cases through layoutRates.
constexpr Layout allLayouts[] = { Layout::mono, Layout::monoToStereo, Layout::stereo };

// A short guitar line: a plucked note, a legato change, a rest longer than the hold, and a new note.
Signal guitarLine (double rate)
{
    // At 48 kHz this is 7200 samples against a 90 ms hold of 4320, so the tracked note is let go
    // before the last pluck starts.
    const auto rest = silence (static_cast<int> (std::lround (0.15 * rate)));
    auto left = concatenate ({ pluck (rate, 196.0, 0.6f, 0.2, 3), pluck (rate, 262.0, 0.5f, 0.15, 4), rest,
                               pluck (rate, 330.0, 0.6f, 0.2, 5) });
    auto right = sine (rate, 415.0, 0.3f, static_cast<double> (left.size()) / rate);
    // Dividing by the rate and multiplying back may miss the left length by a sample.
    // Engine::process takes its sample count from channel 0 and copies that many from the right as
    // well, so a shorter right channel would be read past its end.
    right.resize (left.size());
    return { left, right };
}

// Looks only at the pitch published after each block. With larger blocks a short tracked stretch
// inside one could go unseen, so the tests that expect no tracking at all render in blocks of one
// sample.
bool sawTracking (const Rendered& rendered)
{
    return std::any_of (rendered.tracked.begin(), rendered.tracked.end(), [] (float f) { return f > 0.0f; });
}

//==============================================================================
struct LayoutRate
{
    Layout layout;
    double sampleRate;
};

std::vector<LayoutRate> layoutRates (std::initializer_list<double> rates)
{
    std::vector<LayoutRate> cases;
    for (const auto layout : allLayouts)
        for (const auto rate : rates)
            cases.push_back ({ layout, rate });
    return cases;
}

// GoogleTest needs unique names made of letters, digits and underscores, hence the cast that drops
// the decimals: mono at 22050.0 becomes "Mono22050". Two rates with the same whole part would
// clash within a layout.
std::string layoutRateName (const ::testing::TestParamInfo<LayoutRate>& testInfo)
{
    return std::string (layoutName (testInfo.param.layout)) +
           std::to_string (static_cast<int> (testInfo.param.sampleRate));
}

class EngineOutput : public ::testing::TestWithParam<LayoutRate>
{
protected:
    Layout layout() const { return GetParam().layout; }
    double rate() const { return GetParam().sampleRate; }
};

TEST_P (EngineOutput, MatchesTheReferenceChainSampleForSample)
{
    Engine engine (layout(), rate());
    const auto input = guitarLine (rate());
    // One-sample blocks give one tracked value per sample, which lets the loop below index
    // rendered.tracked with the same i as the output.
    const auto rendered = engine.process (input, 1);
    ASSERT_TRUE (sawTracking (rendered));

    // The settings are read back from the processor, not taken from the defaults, so the model
    // runs on the values left after snapping to the parameters' steps.
    ReferenceEngine model (rate(), readSettings (engine.get()), layout());
    const auto steps = model.run (input);
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        ASSERT_EQ (rendered.tracked[i], steps[i].tracked) << "sample " << i;
        ASSERT_EQ (rendered.output[0][i], steps[i].left) << "sample " << i;
        if (layout() != Layout::mono)
        {
            ASSERT_EQ (rendered.output[1][i], steps[i].right) << "sample " << i;
        }
    }
}

TEST_P (EngineOutput, SilenceKeepsTheGateShutAndTheOutputAtZero)
{
    Engine engine (layout(), rate());
    // Long enough for the pitch analysis to run on the silence: at 48 kHz the first one falls on
    // sample 2047 of 7200.
    const auto length = static_cast<int> (std::lround (0.15 * rate()));
    const auto rendered = engine.process ({ silence (length), silence (length) }, 1);
    EXPECT_FALSE (sawTracking (rendered));
    for (const auto& channel : rendered.output)
        for (const auto sample : channel)
            ASSERT_EQ (sample, 0.0f);
}

TEST_P (EngineOutput, MixZeroPassesEveryChannelThroughUnchanged)
{
    Settings settings;
    settings.mix = 0.0f;
    // High input gain and the full organ make the hidden organ as prominent as possible, so that a
    // leak into the output would show. At mix 0 the blend (organ - dry) * 0 + dry must return the
    // dry sample exactly.
    settings.input = 30.0f;
    settings.fullOrgan = 1.0f;
    Engine engine (layout(), rate(), settings);
    const auto input = guitarLine (rate());
    const auto rendered = engine.process (input, 64);
    ASSERT_TRUE (sawTracking (rendered)) << "the organ must be running behind the dry signal";

    EXPECT_EQ (firstDifference (rendered.output[0], input[0]), -1);
    if (layout() != Layout::mono)
    {
        // Mono in to stereo out has channel 0 as the dry signal of both sides.
        const auto& dryRight = layout() == Layout::stereo ? input[1] : input[0];
        EXPECT_EQ (firstDifference (rendered.output[1], dryRight), -1);
    }
}

// Three layouts times four rates run each TEST_P above 12 times. By the rule in factsFor, the
// rates cover decimation factors of 1, 3, 4 and 8.
INSTANTIATE_TEST_SUITE_P (Layouts,
                          EngineOutput,
                          ::testing::ValuesIn (layoutRates ({ 22050.0, 44100.0, 48000.0, 96000.0 })),
                          layoutRateName);

//==============================================================================
// The organ pair the chain produced for a tracked left channel, exactly: with a stereo input whose right
// channel is silent and "mix" at 100 %, the right output is the right organ sample itself.
TEST (EngineBlend, MonoBufferBlendsTheDryInputWithTheMeanOfTheOrganPair)
{
    constexpr double rate = 48000.0;
    const auto input = guitarLine (rate);
    const auto length = input[0].size();

    Engine stereo (Layout::stereo, rate);
    // Only the left channel is tracked, so the silent right does not change the organ; it just
    // removes the dry part from the right output. The block size matches the mono run below.
    const auto organPair = stereo.process ({ input[0], silence (static_cast<int> (length)) }, 128);

    Settings halfMix;
    halfMix.mix = 50.0f;
    Engine mono (Layout::mono, rate, halfMix);
    const auto rendered = mono.process ({ input[0] }, 128);

    const auto mixAmount = 50.0f * 0.01f;
    double largestSpread = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto dry = input[0][i];
        // At a mix of 1 the left output is (organLeft - dry) + dry, which is organLeft up to rounding.
        const auto organLeft = organPair.output[0][i];
        const auto organRight = organPair.output[1][i];
        // Blending with one side alone would be off by half the spread times the mix, a quarter of
        // the spread here. The 0.01 demanded below thus means an error of at least 0.0025
        // somewhere, far above the tolerance of 1e-6.
        largestSpread = std::max (largestSpread, static_cast<double> (std::abs (organLeft - organRight)));
        // With an organ pair of 0.4 and 0.2 and a dry sample of 0.1, the mean is 0.3 and the
        // result (0.3 - 0.1) * 0.5 + 0.1 = 0.2.
        const auto expected = ((organLeft + organRight) * 0.5f - dry) * mixAmount + dry;
        ASSERT_NEAR (rendered.output[0][i], expected, 1.0e-6f) << "sample " << i;
    }
    // The reverb spreads the pair, so a blend with one side alone would have failed above.
    EXPECT_GT (largestSpread, 1.0e-2);
}

TEST (EngineBlend, MonoInToStereoOutNeverReadsChannelOne)
{
    constexpr double rate = 44100.0;
    const auto input = guitarLine (rate);
    Settings settings;
    settings.mix = 50.0f;

    Engine withNaN (Layout::monoToStereo, rate, settings);
    // NaN survives arithmetic, so one read of channel 1 that reaches a sum spoils the output. A
    // comparison with NaN is merely false and could hide the read, which is why the second run
    // uses a huge finite value.
    const auto nanRun = withNaN.process ({ input[0] }, 64, std::numeric_limits<float>::quiet_NaN());
    Engine withGarbage (Layout::monoToStereo, rate, settings);
    const auto garbageRun = withGarbage.process ({ input[0] }, 64, 1.0e30f);
    // A stereo input that carries channel 0 on both sides gives what mono in must give.
    Engine stereo (Layout::stereo, rate, settings);
    const auto stereoRun = stereo.process ({ input[0], input[0] }, 64);

    ASSERT_TRUE (sawTracking (nanRun));
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto c = static_cast<std::size_t> (channel);
        EXPECT_EQ (firstDifference (nanRun.output[c], stereoRun.output[c]), -1) << "channel " << channel;
        EXPECT_EQ (firstDifference (garbageRun.output[c], stereoRun.output[c]), -1) << "channel " << channel;
    }
}

TEST (EngineBlend, StereoInputTracksTheLeftChannelOnly)
{
    constexpr double rate = 48000.0;
    const auto line = guitarLine (rate)[0];
    const auto length = static_cast<int> (line.size());

    for (const auto mix : { 50.0f, 100.0f })
    {
        Settings settings;
        settings.mix = mix;
        Engine engine (Layout::stereo, rate, settings);
        const auto rendered = engine.process ({ silence (length), line }, 1);
        EXPECT_FALSE (sawTracking (rendered)) << "a guitar on the right alone must never open the gate";

        // The organ path never sounded, so it contributes exactly 0.
        const auto mixAmount = mix * 0.01f;
        for (std::size_t i = 0; i < line.size(); ++i)
        {
            ASSERT_EQ (rendered.output[0][i], 0.0f);
            // At a mix of 50 a dry 0.4 becomes (0 - 0.4) * 0.5 + 0.4 = 0.2, and at 100 it becomes
            // 0. Keep this form: dry * (1 - mix) is equal on paper but may round differently, and
            // the comparison is exact.
            ASSERT_EQ (rendered.output[1][i], (0.0f - line[i]) * mixAmount + line[i]) << "sample " << i;
        }
    }

    // The counterpart: the same line on the left does open the gate, so the result above comes
    // from the channel and not from a line too weak to track.
    Engine leftGuitar (Layout::stereo, rate);
    EXPECT_TRUE (sawTracking (leftGuitar.process ({ line, silence (length) }, 1)));
}

TEST (EngineBlend, LevelScalesTheOrganButNeverTheDryGuitar)
{
    constexpr double rate = 44100.0;
    const auto input = guitarLine (rate);
    const auto length = input[0].size();
    std::array<double, 2> organLoudness {};
    std::size_t index = 0;

    for (const auto level : { -36.0f, 6.0f })
    {
        Settings settings;
        settings.level = level;
        Engine organOnly (Layout::stereo, rate, settings);
        // Must run before settings.mix is lowered, since the right output is the bare organ only
        // at full mix. The blended run below has a different right input but the same left one, so
        // its organ is identical and can be predicted from this one.
        const auto organRight = organOnly.process ({ input[0], silence (static_cast<int> (length)) }, 256).output[1];

        settings.mix = 50.0f;
        Engine blended (Layout::stereo, rate, settings);
        const auto rendered = blended.process (input, 256);

        const auto mixAmount = 50.0f * 0.01f;
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ (rendered.output[1][i], (organRight[i] - input[1][i]) * mixAmount + input[1][i])
                << "level " << level << ", sample " << i;
        // The levels run from low to high, so index 0 holds the loudness at -36 dB and index 1
        // that at +6 dB.
        organLoudness[index++] = rms (organRight, 0, length);
    }
    // 42 dB apart, squeezed by the voice's saturation, but far louder.
    EXPECT_GT (organLoudness[1], 10.0 * organLoudness[0]);
}

TEST (EngineBlend, InputGainMovesTheThresholdButNeverScalesTheDryGuitar)
{
    constexpr double rate = 48000.0;
    // A peak of 0.004 is about -48 dB: below the -40 dB gate without gain, and about -28 dB, above
    // it, with 20 dB of gain.
    const Signal quiet { sine (rate, 196.0, 0.004f, 0.2) };

    const auto opens = [&quiet] (float inputDb)
    {
        Settings settings;
        settings.input = inputDb;
        settings.gate = -40.0f;
        Engine engine (Layout::mono, rate, settings);
        return sawTracking (engine.process (quiet, 1));
    };
    EXPECT_FALSE (opens (0.0f));
    EXPECT_TRUE (opens (20.0f));

    // With a gate the gained guitar never reaches, the output is the dry guitar times (1 - mix),
    // whatever the input gain.
    const Signal quieter { sine (rate, 196.0, 0.001f, 0.2) };
    for (const auto inputDb : { -12.0f, 30.0f })
    {
        Settings settings;
        settings.input = inputDb;
        // The quieter tone peaks at -60 dB, so even 30 dB of gain leaves it at -30 dB, under this
        // gate.
        settings.gate = -20.0f;
        settings.mix = 30.0f;
        Engine engine (Layout::mono, rate, settings);
        const auto rendered = engine.process (quieter, 64);
        const auto mixAmount = 30.0f * 0.01f;
        for (std::size_t i = 0; i < quieter[0].size(); ++i)
            ASSERT_EQ (rendered.output[0][i], (0.0f - quieter[0][i]) * mixAmount + quieter[0][i])
                << "input " << inputDb << " dB, sample " << i;
    }
}

TEST (EngineBlend, UnpreparedProcessorPlaysNoOrgan)
{
    const auto line = guitarLine (44100.0);
    for (const auto mix : { 100.0f, 50.0f })
    {
        // Created directly because the Engine constructor would call prepareToPlay, the very step
        // this test leaves out.
        auto processor = orvalen::test::createOrvalen();
        setParameter (*processor, "mix", mix);
        const auto mixAmount = mix * 0.01f;
        // Integer division drops the incomplete last block, for example 30870 samples become 60 *
        // 512 = 30720. The callbacks below copy and check a fixed 512 samples, so a shorter block
        // would break them.
        const auto wholeBlocks = static_cast<int> (line[0].size()) / 512 * 512;

        orvalen::test::processBlocks (
            *processor, 2, wholeBlocks, { 512 },
            [&] (juce::AudioBuffer<float>& block, int start)
            {
                block.copyFrom (0, 0, line[0].data() + start, 512);
                block.copyFrom (1, 0, line[1].data() + start, 512);
            },
            [&] (const juce::AudioBuffer<float>& block, int start)
            {
                // A failing ASSERT_EQ returns without a value, which does not compile in a
                // callback that returns bool. The inner lambda returns void and takes that exit;
                // the outer one then reports the failure through its result.
                [&]
                {
                    ASSERT_EQ (orvalenTrackedFrequency (*processor).load(), 0.0f);
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < 512; ++i)
                        {
                            const auto dry =
                                line[static_cast<std::size_t> (channel)][static_cast<std::size_t> (start + i)];
                            ASSERT_EQ (block.getSample (channel, i), (0.0f - dry) * mixAmount + dry);
                        }
                }();
                return ! ::testing::Test::HasFatalFailure();
            });
    }
}

} // namespace
} // namespace orvalen::enginetest
