// The built Orvalen.lv2's saved state restored through lilv, as hosts restore sessions and presets:
// states that Orvalen 1.0.0 saved come back exactly, every factory preset the bundle lists gives its
// values, and a damaged StateString is ignored without a crash, a hang or a sanitizer report, leaving
// every value as it was.
#include "Lv2Host.h"
#include "ParameterIds.h"
#include "state/FactoryPresets.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using orvalen::lv2test::Instance;
using orvalen::lv2test::World;
using orvalen::test::parameterTable;

// Raw values in the parameters' own units, in host order.
using Values = std::array<float, parameterTable.size()>;

// What a session holds before the restore: every value away from its default and from the saved states'.
constexpr Values baseline { 12.5f, -40.0f, 0.3f, 55.0f, -12.0f, 1.0f };

// States as Orvalen 1.0.0 saved them, committed once and never regenerated: the StateString of a fresh
// instance and of one with every value changed, and a preset that lilv_state_save wrote from an instance.
const juce::File savedStates { ORVALEN_TEST_SAVED_STATES };
// A fresh instance saved the defaults, which have stayed the same since.
constexpr Values defaults = orvalen::test::defaultValues;
constexpr Values changed { 18.25f, -41.0f, 0.12f, 33.0f, -20.5f, 1.0f };
constexpr Values cathedralPreset { -3.5f, -72.0f, 0.9f, 62.5f, 1.5f, 0.0f };

std::string savedStateString (const char* name)
{
    return savedStates.getChildFile (name).loadFileAsString().toStdString();
}

class Lv2State : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (world.plugin(), nullptr) << ORVALEN_TEST_LV2_PATH; }

    // A fresh instance with the baseline set, as a session has it before the restore.
    void startAtBaseline()
    {
        instance = std::make_unique<Instance> (world, 48000.0, blockLength);
        ASSERT_TRUE (instance->isValid());
        for (std::size_t i = 0; i < baseline.size(); ++i)
            instance->set (parameterTable[i].id, baseline[i]);
        runBlock();
        beforeRestore = instance->storedStateString();
        ASSERT_FALSE (beforeRestore.empty());
    }

    void runBlock()
    {
        instance->run (silence.data(), silence.data(), scratch[0].data(), scratch[1].data(), blockLength);
    }

    // The values as the host knows them after a block: what it set, and every change the plug-in
    // reported since.
    void expectHostSees (const Values& expected)
    {
        runBlock();
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            const auto* const id = parameterTable[i].id;
            const auto reported = instance->reportedParameters().find (id);
            const auto value = reported != instance->reportedParameters().end() ? reported->second : baseline[i];
            EXPECT_NEAR (value, expected[i], 1.0e-5f) << id;
        }
    }

    static constexpr int blockLength = 64;
    const std::vector<float> silence = std::vector<float> (blockLength);
    std::vector<float> scratch[2] { std::vector<float> (blockLength), std::vector<float> (blockLength) };
    World world { ORVALEN_TEST_LV2_PATH };
    std::unique_ptr<Instance> instance;
    std::string beforeRestore;
};

TEST_F (Lv2State, StateStringsThatOrvalen100SavedRestoreExactly)
{
    const std::pair<const char*, Values> cases[] = { { "default.statestring", defaults },
                                                     { "changed.statestring", changed } };
    for (const auto& [name, values] : cases)
    {
        SCOPED_TRACE (name);
        startAtBaseline();
        const auto saved = savedStateString (name);
        ASSERT_FALSE (saved.empty());
        ASSERT_TRUE (instance->restoreStateString (saved));
        expectHostSees (values);
        EXPECT_EQ (instance->storedStateString(), saved);
    }
}

TEST_F (Lv2State, APresetFileThatAHostWroteRestoresExactly)
{
    const auto preset = savedStates.getChildFile ("Cathedral.ttl");
    const auto turtle = preset.loadFileAsString();
    const auto saved = turtle.fromFirstOccurrenceOf ("<urn:tolv:orvalen:StateString> \"", false, false)
                           .upToFirstOccurrenceOf ("\"", false, false)
                           .toStdString();
    ASSERT_FALSE (saved.empty());

    startAtBaseline();
    ASSERT_TRUE (instance->restorePresetFile (preset.getFullPathName().toStdString()));
    expectHostSees (cathedralPreset);
    EXPECT_EQ (instance->storedStateString(), saved);
}

// Every factory preset the bundle offers, applied as a host applies one from its list, gives exactly its
// values; the bundle offers each preset once, under its name, and no other.
TEST_F (Lv2State, FactoryPresetsGiveTheirValues)
{
    auto offered = world.presets();
    ASSERT_EQ (offered.size(), orvalen::parameters::factoryPresets.size());
    for (const auto& preset : orvalen::parameters::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto found = std::find_if (offered.begin(), offered.end(),
                                         [&preset] (const auto& entry) { return entry.label == preset.name; });
        ASSERT_NE (found, offered.end());
        startAtBaseline();
        ASSERT_TRUE (instance->restorePreset (found->uri));
        expectHostSees (preset.values);
        offered.erase (found);
    }
}

//==============================================================================
// A StateString from a damaged session or preset, and what restoring it must leave.
struct DamagedState
{
    const char* name;
    std::string text;
    bool restoresChanged; // the good part is whole: the changed values come back; otherwise none moves
};

std::vector<DamagedState> damagedStates()
{
    const auto genuine = savedStateString ("changed.statestring");
    const auto shorter = savedStateString ("default.statestring");
    const auto cut = [&genuine] (std::size_t characters) { return genuine.substr (0, genuine.size() - characters); };
    const auto sizeOf = [] (const std::string& text) { return text.substr (0, text.find ('.') + 1); };
    auto withoutDots = genuine;
    withoutDots.erase (std::remove (withoutDots.begin(), withoutDots.end(), '.'), withoutDots.end());

    return {
        { "SizeMinusOne", "-1.AAAAAAAA", false },
        { "SizeAllOnes32Bit", "4294967295.AAAAAAAA", false },
        { "SizeAllOnes64Bit", "18446744073709551615.AAAAAAAA", false },
        { "SizeTwoBillion", "2000000000.AAAA", false },
        { "SizeMostNegative32Bit", "-2147483648.AAAAAAAA", false },
        { "SizeMostNegative64Bit", "-9223372036854775808.AAAAAAAA", false },
        { "NoDot", withoutDots, false },
        { "JunkText",
          "not a state \"at all\" \\ \xc3\xbcnic\xc3\xb6"
          "de\t\xe2\x98\x83 12.!!!!",
          false },
        { "XmlInsteadOfBase64", "<Orvalen><PARAM id=\"gate\" value=\"-30\"/></Orvalen>", false },
        { "Empty", "", false },
        { "CutShortByOneCharacter", cut (1), false },
        { "CutShortByTwoCharacters", cut (2), false },
        { "CutShortByThreeCharacters", cut (3), false },
        { "CutShortByHalf", cut (genuine.size() / 2), false },
        { "CutShortAfterTheDot", sizeOf (genuine), false },
        { "GenuineSizeWithTheCharactersOfAShorterState", sizeOf (genuine) + shorter.substr (sizeOf (shorter).size()),
          false },
        { "GenuineFollowedByJunk", genuine + "zz!#\xc3\xbc", true },
        { "Genuine", genuine, true },
    };
}

void PrintTo (const DamagedState& state, std::ostream* stream)
{
    *stream << state.name;
}

class Lv2DamagedState : public Lv2State, public ::testing::WithParamInterface<DamagedState>
{
};

TEST_P (Lv2DamagedState, IsIgnoredOrRestoresItsWholePart)
{
    const auto& state = GetParam();
    startAtBaseline();
    ASSERT_TRUE (instance->restoreStateString (state.text));
    expectHostSees (state.restoresChanged ? changed : baseline);
    EXPECT_EQ (instance->storedStateString(),
               state.restoresChanged ? savedStateString ("changed.statestring") : beforeRestore);
}

INSTANTIATE_TEST_SUITE_P (Lv2,
                          Lv2DamagedState,
                          ::testing::ValuesIn (damagedStates()),
                          [] (const auto& test) { return std::string (test.param.name); });

} // namespace
