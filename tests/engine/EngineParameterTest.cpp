// Parameter changes: read at block boundaries, ramped over 20 ms (40 ms for "fullorgan") whatever the
// blocks look like, carried on through reset; and block sizes that leave the output alone.
#include "EngineTestSupport.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

namespace orvalen::enginetest
{
namespace
{

// The organ stays silent (the gained input never reaches the gate), so a constant input shows the mix
// directly: output = dry * (1 - mix).
Settings silentOrgan()
{
    Settings settings;
    settings.input = -12.0f;
    settings.gate = -20.0f;
    return settings;
}

// 0.2 is about -14 dB; with the input gain of -12 dB it reaches -26 dB, under the gate of -20 dB.
// A value from about 0.4 up could reach the gate and let the organ in.
constexpr float dcInput = 0.2f;

struct RampCase
{
    double sampleRate;
    // Block sizes taken in turn and started over until the input is used up; the last block is cut
    // short.
    std::vector<int> blockPattern;
    std::string name;
};

class MixRamp : public ::testing::TestWithParam<RampCase>
{
};

TEST_P (MixRamp, ChangeStartsAtTheNextBlockAndRampsOverTwentyMilliseconds)
{
    const auto rate = GetParam().sampleRate;
    const auto ramp = static_cast<int> (std::floor (0.02 * rate));
    Engine engine (Layout::stereo, rate, silentOrgan());
    // With blocks of 4096 the first start past 1000 is sample 4096; the length leaves room for the
    // longest ramp, 1920 samples at 96000 Hz, and for settled output after it.
    const auto length = 8192 + 2 * ramp;
    // Opposite signs, so that a channel copied from the other would fail.
    const Signal input { constant (length, dcInput), constant (length, -dcInput) };

    // Set between two blocks, once at least 1000 samples have gone by.
    int rampStart = -1;
    const auto rendered = engine.process (input, GetParam().blockPattern, 0.0f,
                                          [&] (int start)
                                          {
                                              // The callback runs ahead of each block, so the new
                                              // mix is the target from sample start on. Blocks of
                                              // 64 give a rampStart of 1024, blocks of 7 give
                                              // 1001; the test on rampStart keeps it to a single
                                              // change.
                                              if (rampStart < 0 && start >= 1000)
                                              {
                                                  rampStart = start;
                                                  setParameter (engine.get(), "mix", 0.0f);
                                              }
                                          });
    ASSERT_GE (rampStart, 1000);
    ASSERT_FALSE (std::any_of (rendered.tracked.begin(), rendered.tracked.end(), [] (float f) { return f > 0.0f; }));

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        const auto dry = input[channel][0];
        const auto& out = rendered.output[channel];
        for (int i = 0; i < rampStart; ++i)
            ASSERT_EQ (out[static_cast<std::size_t> (i)], 0.0f) << "sample " << i;
        // Sample k of the ramp has a mix of 1 - k / ramp.
        for (int k = 1; k < ramp; ++k)
            ASSERT_NEAR (out[static_cast<std::size_t> (rampStart + k - 1)],
                         dry * static_cast<float> (k) / static_cast<float> (ramp), 2.0e-5f)
                << "ramp sample " << k;
        // Sample k sits at rampStart + k - 1, so the block's first sample has already taken one
        // step. This one is k = ramp - 1, at 48000 Hz 0.2 * 959 / 960 or about 0.1998: the ramp
        // must not arrive early.
        EXPECT_NE (out[static_cast<std::size_t> (rampStart + ramp - 2)], dry);
        // From k = ramp on the mix must be exactly 0, not merely close, for the output to equal
        // dry.
        for (auto i = static_cast<std::size_t> (rampStart + ramp - 1); i < out.size(); ++i)
            ASSERT_EQ (out[i], dry) << "sample " << i;
    }
}

std::vector<RampCase> rampCases()
{
    std::vector<RampCase> cases;
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto prefix = std::to_string (static_cast<int> (rate)) + "Blocks";
        for (const auto size : { 1, 7, 64, 512, 4096 })
            cases.push_back ({ rate, { size }, prefix + std::to_string (size) });
        // Irregular blocks: the change lands inside what would have been a longer block.
        cases.push_back ({ rate, { 37, 1, 500, 64, 7, 999 }, prefix + "Irregular" });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Blocks,
                          MixRamp,
                          ::testing::ValuesIn (rampCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });

TEST (ParameterRamp, RampInProgressRunsOnThroughReset)
{
    constexpr double rate = 48000.0;
    const auto ramp = static_cast<int> (std::floor (0.02 * rate));
    Engine engine (Layout::mono, rate, silentOrgan());
    const auto length = 4 * ramp;
    // Both actions are tied to exact block starts: 256 is 8 * 32 and 256 + 960 / 2 = 736 is 23 *
    // 32. With a block size or rate that breaks this, the branch would never run.
    const auto rendered = engine.process ({ constant (length, dcInput) }, 32, 0.0f,
                                          [&] (int start)
                                          {
                                              if (start == 256)
                                                  setParameter (engine.get(), "mix", 0.0f);
                                              // The mix is halfway here, at 0.5. A reset that
                                              // jumped to the target would give dry at once, and
                                              // one that restored the old mix would give 0; the
                                              // ramp has to go on with k = 481 at sample 736.
                                              if (start == 256 + ramp / 2)
                                                  engine.get().reset();
                                          });

    const auto& out = rendered.output[0];
    for (int k = 1; k < ramp; ++k)
        ASSERT_NEAR (out[static_cast<std::size_t> (256 + k - 1)],
                     dcInput * static_cast<float> (k) / static_cast<float> (ramp), 2.0e-5f)
            << "ramp sample " << k;
    EXPECT_EQ (out[static_cast<std::size_t> (256 + ramp - 1)], dcInput);
}

// Registration, level and the full-organ switch change the organ itself, so their ramps are checked
// against the chain's model. A model whose full-organ ramp had the 20 ms length must not match.
TEST (ParameterRamp, OrganParametersRampAtBlockBoundariesAsTheModelDoes)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto length = static_cast<int> (std::lround (0.35 * rate));
        const Signal input { sine (rate, 247.0, 0.3f, 0.35), silence (length) };
        const std::vector<int> pattern { 100, 3, 250 };
        // The change takes effect at the first block start from here on: at 44100 Hz this is 5292
        // and the pattern adds up to 353, so it falls on 15 * 353 = 5295.
        const auto changeAt = static_cast<int> (0.12 * rate);

        Engine engine (Layout::stereo, rate);
        const auto initial = readSettings (engine.get());
        auto changed = initial;
        int changeStart = -1;
        const auto rendered = engine.process (input, pattern, 0.0f,
                                              [&] (int start)
                                              {
                                                  if (changeStart < 0 && start >= changeAt)
                                                  {
                                                      changeStart = start;
                                                      setParameter (engine.get(), "fullorgan", 1.0f);
                                                      setParameter (engine.get(), "registration", 0.2f);
                                                      setParameter (engine.get(), "level", 3.0f);
                                                      // Read back after the change, so the model gets the
                                                      // values the processor holds and not the literals
                                                      // above.
                                                      changed = readSettings (engine.get());
                                                  }
                                              });

        // Replays the run on a fresh model with the same block boundaries; the settings switch at
        // changeStart, so engine and model see the new targets at the same sample. The facts
        // argument lets the caller alter the ramp lengths.
        const auto renderModel = [&] (const RateFacts& facts)
        {
            ReferenceEngine model (rate, initial, Layout::stereo, facts);
            std::vector<float> left;
            std::size_t blockIndex = 0;
            for (int start = 0; start < length;)
            {
                model.startBlock (start >= changeStart ? changed : initial);
                const auto blockLength = std::min (pattern[blockIndex++ % pattern.size()], length - start);
                for (int i = start; i < start + blockLength; ++i)
                    left.push_back (model.processSample (input[0][static_cast<std::size_t> (i)], 0.0f).left);
                start += blockLength;
            }
            return left;
        };

        EXPECT_EQ (firstDifference (rendered.output[0], renderModel (factsFor (rate))), -1) << rate << " Hz";
        // This copy differs in the full-organ ramp alone. Expecting the first difference at
        // changeStart shows both that the check can tell the ramps apart and that nothing differed
        // before the change.
        auto shortFullOrganRamp = factsFor (rate);
        shortFullOrganRamp.fullOrganRampSamples = shortFullOrganRamp.rampSamples;
        // A different ramp shows from the first sample of the change on.
        EXPECT_EQ (firstDifference (rendered.output[0], renderModel (shortFullOrganRamp)), changeStart)
            << rate << " Hz";
    }
}

//==============================================================================
TEST (BlockSize, OutputAndPublishedPitchDoNotDependOnTheBlockSize)
{
    for (const auto layout : { Layout::mono, Layout::stereo })
        for (const auto rate : { 22050.0, 48000.0 })
        {
            const auto tone = concatenate ({ pluck (rate, 220.0, 0.6f, 0.25, 9), pluck (rate, 294.0, 0.6f, 0.25, 10) });
            const auto length = static_cast<int> (tone.size());
            auto right = sine (rate, 150.0, 0.2f, 0.5);
            right.resize (tone.size());
            const Signal input { tone, right };

            Engine reference (layout, rate, {}, 1);
            const auto expected = reference.process (input, 1);

            // The second number is the block size the engine is prepared for. The pair { 512, 16 }
            // hands over blocks far longer than that, and the output must still match.
            for (const auto& [blockSize, maximumBlockSize] :
                 { std::pair { 7, 7 }, std::pair { 64, 4096 }, std::pair { 512, 16 }, std::pair { 4096, 4096 } })
            {
                Engine engine (layout, rate, {}, maximumBlockSize);
                const auto rendered = engine.process (input, blockSize);
                EXPECT_EQ (firstDifference (rendered.output, expected.output), -1)
                    << layoutName (layout) << " " << rate << " Hz, block " << blockSize;
                for (std::size_t block = 0; block < rendered.tracked.size(); ++block)
                {
                    // The pitch is published once per block, so it must match the block's last
                    // sample. With 24000 samples and blocks of 4096, block 0 is compared at 4095
                    // and block 5 at min (24576, 24000) - 1 = 23999.
                    const auto lastSample = std::min ((block + 1) * static_cast<std::size_t> (blockSize),
                                                      static_cast<std::size_t> (length)) -
                                            1;
                    ASSERT_EQ (rendered.tracked[block], expected.tracked[lastSample])
                        << layoutName (layout) << " " << rate << " Hz, block " << blockSize << ", sample "
                        << lastSample;
                }
            }
        }
}

TEST (BlockSize, ZeroLengthBlocksChangeNothingButTheTargets)
{
    constexpr double rate = 48000.0;
    const auto ramp = static_cast<int> (std::floor (0.02 * rate));
    Engine engine (Layout::mono, rate, silentOrgan());
    juce::AudioBuffer<float> empty (1, 0);
    juce::MidiBuffer midi;

    engine.process ({ constant (512, dcInput) }, 512);
    setParameter (engine.get(), "mix", 0.0f);
    for (int i = 0; i < 10; ++i)
        engine.get().processBlock (empty, midi);
    // The empty blocks started the ramp without advancing it.
    const auto rendered = engine.process ({ constant (2 * ramp, dcInput) }, 64);
    // Step 1 of 960 gives about 0.00021. Had each of the ten empty blocks moved the ramp by a
    // step, this would be about 0.0023.
    EXPECT_NEAR (rendered.output[0][0], dcInput / static_cast<float> (ramp), 2.0e-6f);
    // Sample ramp - 1 is the first to reach dry exactly and the one before it must still fall
    // short, so the ramp keeps its full length.
    EXPECT_EQ (rendered.output[0][static_cast<std::size_t> (ramp - 1)], dcInput);
    EXPECT_NE (rendered.output[0][static_cast<std::size_t> (ramp - 2)], dcInput);
}

} // namespace
} // namespace orvalen::enginetest
