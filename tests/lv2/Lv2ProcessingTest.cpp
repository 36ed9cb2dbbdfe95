// The built Orvalen.lv2 run through the LV2 host against the built Orvalen.vst3 run through the
// project's VST3 hosting: the same processor behind both, so the same guitar gives the same samples.
// And its state saved and restored through the LV2 state interface.
#include "BlockProcessing.h"
#include "Lv2Host.h"
#include "ParameterIds.h"
#include "PluginHost.h"
#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace orvalen::test;
using orvalen::lv2test::Instance;
using orvalen::lv2test::World;

constexpr int vst3BlockSize = 256;
// A host splits its cycles at automation points and loop ends, so the LV2 gets ragged blocks.
constexpr std::size_t lv2BlockLengths[] = { 256, 64, 191, 1, 128, 37 };
constexpr int lv2MaxBlockLength = 256;

using Settings = std::map<std::string, float>;

// Single notes as a guitarist picks them, with rests: low E, up the neck, a high note, and a tail.
std::vector<float> guitarLine (double rate, std::int64_t seed, double rootHz)
{
    const auto rest = [rate] (double seconds) { return silence (static_cast<int> (rate * seconds)); };
    return concatenate (
        { pluck (rate, rootHz, 0.5f, 0.7, seed), rest (0.15), pluck (rate, rootHz * 1.5, 0.45f, 0.5, seed + 1),
          pluck (rate, rootHz * 2.38, 0.4f, 0.5, seed + 2), pluck (rate, rootHz * 4.0, 0.35f, 0.6, seed + 3),
          rest (0.2), pluck (rate, rootHz * 8.0, 0.3f, 0.4, seed + 4), rest (1.0) });
}

const orvalen::test::ParameterInfo& info (const std::string& id)
{
    return *std::find_if (orvalen::test::parameterTable.begin(), orvalen::test::parameterTable.end(),
                          [&id] (const auto& parameter) { return parameter.id == id; });
}

// The guitar through the VST3, loaded and driven the way the other hosted tests drive it.
Signal renderVst3 (double rate,
                   const std::vector<float>& left,
                   const std::vector<float>* right,
                   const Settings& settings)
{
    juce::String error;
    const auto plugin = orvalen::host::loadPlugin (juce::File (ORVALEN_TEST_BUNDLE), rate, vst3BlockSize, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    EXPECT_TRUE (orvalen::host::setMainLayout (*plugin, right != nullptr ? 2 : 1, 2));
    plugin->prepareToPlay (rate, vst3BlockSize);

    for (const auto& [id, value] : settings)
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (64) == info (id).name)
                parameter->setValueNotifyingHost ((value - info (id).minimum) /
                                                  (info (id).maximum - info (id).minimum));

    const auto out = processWholeBlocks (*plugin, 2, vst3BlockSize, left, right);
    plugin->releaseResources();
    return out;
}

void runLv2 (Instance& instance, const std::vector<float>& left, const std::vector<float>& right, Signal& out)
{
    out.assign (2, std::vector<float> (left.size()));
    std::size_t start = 0;
    for (std::size_t block = 0; start < left.size(); ++block)
    {
        const auto length =
            std::min<std::size_t> (lv2BlockLengths[block % std::size (lv2BlockLengths)], left.size() - start);
        instance.run (left.data() + start, right.data() + start, out[0].data() + start, out[1].data() + start,
                      static_cast<int> (length));
        start += length;
    }
}

class Lv2Processing : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (world.plugin(), nullptr) << ORVALEN_TEST_LV2_PATH; }

    World world { ORVALEN_TEST_LV2_PATH };
};

TEST_F (Lv2Processing, GivesTheSameSamplesAsTheVst3)
{
    struct Case
    {
        double rate;
        bool stereoSource;
        Settings settings;
    };
    const Case cases[] = {
        { 44100.0,
          true,
          { { "input", 12.0f },
            { "gate", -50.0f },
            { "registration", 0.3f },
            { "mix", 70.0f },
            { "level", -3.0f },
            { "fullorgan", 1.0f } } },
        // A mono source: the LV2 has a stereo input, so the host feeds the guitar to both sides, and
        // the VST3 runs mono in, stereo out.
        { 96000.0,
          false,
          { { "input", 0.5f },
            { "gate", -62.5f },
            { "registration", 0.85f },
            { "mix", 45.5f },
            { "level", 2.0f },
            { "fullorgan", 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto left = guitarLine (c.rate, 11, 82.41);
        const auto right = c.stereoSource ? guitarLine (c.rate, 29, 110.0) : left;

        Instance lv2 (world, c.rate, lv2MaxBlockLength);
        ASSERT_TRUE (lv2.isValid());
        for (const auto& [id, value] : c.settings)
            lv2.set (id, value);
        Signal viaLv2;
        runLv2 (lv2, left, right, viaLv2);

        const auto viaVst3 = renderVst3 (c.rate, left, c.stereoSource ? &right : nullptr, c.settings);
        ASSERT_EQ (viaVst3.size(), 2u);

        // Only whole VST3 blocks were rendered; compare what both have.
        const auto length = left.size() / vst3BlockSize * vst3BlockSize;
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            viaLv2[channel].resize (length);
            const std::vector<float> vst3Channel (viaVst3[channel].begin(),
                                                  viaVst3[channel].begin() + static_cast<long> (length));
            EXPECT_EQ (firstDifference (viaLv2[channel], vst3Channel), -1) << "channel " << channel;
            // Not two silences: the organ plays, and it is not the dry guitar.
            EXPECT_GT (rms (viaLv2[channel], 0, length), 0.01) << "channel " << channel;
            EXPECT_GT (firstDifference (viaLv2[channel],
                                        std::vector<float> (left.begin(), left.begin() + static_cast<long> (length))),
                       -1);
        }
        EXPECT_EQ (lv2.reportedLatency(), 0.0f);
    }
}

TEST_F (Lv2Processing, StateRestoredIntoAFreshInstanceGivesTheSameParameters)
{
    constexpr double rate = 48000.0;
    const Settings settings { { "input", 18.25f }, { "gate", -41.0f },  { "registration", 0.12f },
                              { "mix", 33.0f },    { "level", -20.5f }, { "fullorgan", 1.0f } };
    const std::vector<float> quiet (512);
    std::vector<float> scratchLeft (512), scratchRight (512);

    Instance saved (world, rate, lv2MaxBlockLength);
    ASSERT_TRUE (saved.isValid());
    for (const auto& [id, value] : settings)
        saved.set (id, value);
    saved.run (quiet.data(), quiet.data(), scratchLeft.data(), scratchRight.data(), 256);

    const auto turtle = saved.saveStateAsTurtle();
    ASSERT_FALSE (turtle.empty());

    Instance restored (world, rate, lv2MaxBlockLength);
    ASSERT_TRUE (restored.isValid());
    ASSERT_TRUE (restored.restoreStateFromTurtle (turtle)) << turtle;
    restored.run (quiet.data(), quiet.data(), scratchLeft.data(), scratchRight.data(), 256);

    // What the fresh instance tells its host, in the parameters' own units.
    for (const auto& [id, value] : settings)
    {
        const auto reported = restored.reportedParameters().find (id);
        ASSERT_NE (reported, restored.reportedParameters().end()) << id << " was not reported after the restore";
        EXPECT_NEAR (reported->second, value, 1.0e-5f) << id;
    }

    // The state is the processor's own XML document, the one the VST3 saves, and it came back whole.
    const auto key = std::string (orvalen::lv2test::pluginUri) + ":StateString";
    const auto before = saved.storedStateProperties();
    const auto after = restored.storedStateProperties();
    ASSERT_EQ (before.count (key), 1u);
    EXPECT_EQ (after, before);

    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (juce::String (before.at (key).c_str())));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Orvalen"));
    EXPECT_EQ (xml->getNumChildElements(), 6);
    for (const auto& [id, value] : settings)
    {
        const auto* const param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_NEAR (param->getDoubleAttribute ("value"), value, 1.0e-5) << id;
    }
}

} // namespace
