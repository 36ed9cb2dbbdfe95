// Component states from outside (a .vstpreset someone else saved) applied to the built bundle through
// JUCE's VST3 hosting: the states Orvalen 1.0.0 saved restore exactly, damaged ones neither crash nor
// hang the host and restore only what their good part says, and the factory presets give their values.
#include "MessageLoop.h"
#include "ParameterLookup.h"
#include "PluginHost.h"
#include "Vst3ClassIds.h"
#include "Vst3StateBytes.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace vst3 = orvalen::test::vst3;
using vst3::Bytes;

const juce::File bundle { ORVALEN_TEST_BUNDLE };
const juce::File fixtureFolder { ORVALEN_VST3_STATE_FIXTURES };

std::unique_ptr<juce::AudioPluginInstance> loadOrvalen()
{
    juce::String error;
    auto instance = orvalen::host::loadPlugin (bundle, 44100.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The component state a project saved now would hold: the "IComponent" part of the host's own state.
Bytes savedComponentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    if (xml == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})))
        return {};
    return { static_cast<const char*> (component.getData()), component.getSize() };
}

Bytes fixture (const std::string& name)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (fixtureFolder.getChildFile (name).loadFileAsData (block)) << name;
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Applies a .vstpreset the way a host applies a preset file, through JUCE's VST3 hosting (what
// VST3PluginFormat::setStateFromVSTPresetFile does); false when the host refuses it.
bool applyPresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& file)
{
    struct PresetLoader final : juce::ExtensionsVisitor
    {
        explicit PresetLoader (const juce::MemoryBlock& presetFile) : preset (presetFile) {}

        void visitVST3Client (const VST3Client& client) override { applied = client.setPreset (preset); }

        const juce::MemoryBlock& preset;
        bool applied = false;
    };

    PresetLoader loader { file };
    instance.getExtensions (loader);
    return loader.applied;
}

// Applies a component state as a preset file that holds it.
bool applyPreset (juce::AudioPluginInstance& instance, const Bytes& componentState)
{
    const auto file = vst3::vstPreset (orvalen::test::componentClassId, componentState);
    return applyPresetFile (instance, juce::MemoryBlock (file.data(), file.size()));
}

// Applies a component state the way a host restores a project it saved: JUCE's hosting keeps the
// component's state as base64 in the "IComponent" element of its own XML state.
void applyProject (juce::AudioPluginInstance& instance, const Bytes& componentState)
{
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (componentState.data(), componentState.size()).toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (hostState, block);
    instance.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// What the host shows: the six parameters' texts and the bypass, after it has read the parameters again
// (the plug-in asks for that with a restart, which JUCE's hosting handles on the message loop).
struct Shown
{
    std::array<juce::String, 6> texts;
    float bypass;
};

Shown shownByHost (juce::AudioPluginInstance& instance)
{
    orvalen::test::pumpMessagesFor (5);
    Shown shown {};
    for (std::size_t i = 0; i < shown.texts.size(); ++i)
        shown.texts[i] = instance.getParameters()[static_cast<int> (i)]->getCurrentValueAsText();
    shown.bypass = instance.getBypassParameter()->getValue();
    return shown;
}

// The states Orvalen 1.0.0 saved through JUCE's VST3 wrapper (the plug-in's XML block and the wrapper's
// trailer), committed as they came out of getState, with what the host shows once each is restored.
struct SavedState
{
    const char* file;
    Shown shown;
};

// A fresh instance saved the defaults, which have stayed the same since: two decimals, the switch Off or On.
const std::array<juce::String, 6> defaultTexts = []
{
    std::array<juce::String, 6> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const auto& row = orvalen::test::parameterTable[i];
        texts[i] =
            row.isSwitch ? juce::String (row.defaultValue > 0.5f ? "On" : "Off") : juce::String (row.defaultValue, 2);
    }
    return texts;
}();
const std::array<juce::String, 6> changedTexts { "9.00", "-65.00", "0.12", "20.00", "6.00", "On" };

const SavedState defaultBypassOff { "default-bypass-off", { defaultTexts, 0.0f } };
const SavedState defaultBypassOn { "default-bypass-on", { defaultTexts, 1.0f } };
const SavedState changedBypassOff { "changed-bypass-off", { changedTexts, 0.0f } };
const SavedState changedBypassOn { "changed-bypass-on", { changedTexts, 1.0f } };

// The host shows exactly that state's settings, and a project saved now holds exactly its bytes.
void expectHolds (juce::AudioPluginInstance& instance, const SavedState& expected)
{
    const auto shown = shownByHost (instance);
    for (std::size_t i = 0; i < shown.texts.size(); ++i)
        EXPECT_EQ (shown.texts[i], expected.shown.texts[i]) << orvalen::test::parameterIds[i];
    EXPECT_EQ (shown.bypass, expected.shown.bypass) << "Bypass";
    EXPECT_TRUE (savedComponentState (instance) == fixture (expected.file))
        << "the saved state is not " << expected.file;
}

TEST (Vst3SavedStates, EachRestoresExactlyOverEveryOtherFromAPresetAndFromAProject)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    for (const auto fromProject : { false, true })
    {
        const auto apply = [&] (const SavedState& state)
        {
            if (fromProject)
                applyProject (*instance, fixture (state.file));
            else
                EXPECT_TRUE (applyPreset (*instance, fixture (state.file)));
        };
        for (const auto* before : { &defaultBypassOff, &defaultBypassOn, &changedBypassOff, &changedBypassOn })
            for (const auto* state : { &defaultBypassOff, &defaultBypassOn, &changedBypassOff, &changedBypassOn })
            {
                SCOPED_TRACE (std::string (state->file) + " over " + before->file +
                              (fromProject ? " from a project" : " from a preset"));
                apply (*before);
                apply (*state);
                expectHolds (*instance, *state);
            }
    }
}

// The helpers below build damaged states from these parts, so they must build the genuine ones exactly.
TEST (Vst3SavedStates, AreThePlugInsBlockAndTheTrailerTheHelpersBuild)
{
    for (const auto* state : { &defaultBypassOff, &defaultBypassOn, &changedBypassOff, &changedBypassOn })
    {
        SCOPED_TRACE (state->file);
        const auto bytes = fixture (state->file);
        const auto split = vst3::splitState (bytes);
        ASSERT_TRUE (split.privateData.has_value());
        EXPECT_EQ (Bytes (split.plugInState) + vst3::trailer (vst3::privateTree (state->shown.bypass > 0.5f)), bytes);
        EXPECT_EQ (split.plugInState.substr (0, 4), "VC2!");
    }
}

//==============================================================================
// The private data with the bypass, holding a chain of children nested that deep (5 bytes a level).
Bytes nestedTree (int depth)
{
    Bytes chain;
    for (int i = 0; i < depth; ++i)
        chain += vst3::treeNode ("a", 0, {}, 1);
    chain += vst3::treeNode ("a", 0, {}, 0);
    return vst3::treeNode (vst3::privateDataIdentifier, 1, vst3::bypassProperty (false), 1, chain);
}

// The private data with the bypass and a million other properties, each of a name of its own.
Bytes treeOfAMillionNames()
{
    constexpr int numNames = 1'000'000;
    Bytes properties = vst3::bypassProperty (false);
    for (int i = 0; i < numNames; ++i)
        properties += vst3::streamString ("p" + std::to_string (i)) + vst3::boolVar (true);
    return vst3::treeNode (vst3::privateDataIdentifier, numNames + 1, properties, 0);
}

// An array var holding one array var, and so on that deep, each claiming the bytes of everything inside
// it (6 bytes a level).
Bytes nestedArray (int depth)
{
    const auto innermost = vst3::streamVar (vst3::VarMarker::array, vst3::compressedInt (0));
    std::vector<Bytes> openings;
    auto size = innermost.size();
    for (int i = 0; i < depth; ++i)
    {
        const auto count = vst3::compressedInt (1);
        openings.push_back (vst3::varHeader (vst3::VarMarker::array, count.size() + size) + count);
        size += openings.back().size();
    }
    Bytes var;
    for (auto opening = openings.rbegin(); opening != openings.rend(); ++opening)
        var += *opening;
    return var + innermost;
}

// The plug-in's own block with the changed values, and the private data JUCE writes with the bypass off.
// The cases are applied over the default values with the bypass on.
struct Parts
{
    Bytes block;
    Bytes tree = vst3::privateTree (false);

    Bytes genuine() const { return block + vst3::trailer (tree); }
    Bytes withSize (std::uint64_t size) const { return block + vst3::trailerWithSize (tree, size); }

    // The block, then a trailer whose tree holds the Bypass property (off) among the given ones.
    Bytes withTree (std::int64_t numProperties, const Bytes& otherProperties, std::int64_t numChildren) const
    {
        return block + vst3::trailer (vst3::treeNode (vst3::privateDataIdentifier, numProperties,
                                                      vst3::bypassProperty (false) + otherProperties, numChildren));
    }
};

struct BadStateCase
{
    const char* name;
    Bytes (*state) (const Parts&);
    const SavedState* restores; // what the host shows and saves afterwards
};

const BadStateCase badStateCases[] {
    { "IdentifierAfterTheBlockWithoutASize",
      [] (const Parts& p) { return p.block + Bytes (vst3::privateDataIdentifier); }, &changedBypassOn },
    { "SizeZero", [] (const Parts& p) { return p.block + vst3::trailerWithSize ({}, 0); }, &changedBypassOn },
    { "GenuineTrailer", [] (const Parts& p) { return p.genuine(); }, &changedBypassOff },
    // The private data then starts with the trailer's zero, which is no tree: the bypass reads as off.
    { "SizeOneMoreThanThePrivateData", [] (const Parts& p) { return p.withSize (p.tree.size() + 1); },
      &changedBypassOff },
    { "SizeOfTheWholeState", [] (const Parts& p) { return p.withSize (p.genuine().size()); }, &changedBypassOn },
    { "SizeTwoToThe63", [] (const Parts& p) { return p.withSize (std::uint64_t { 1 } << 63); }, &changedBypassOn },
    { "SizeTwoToThe64MinusOne", [] (const Parts& p) { return p.withSize (~std::uint64_t { 0 }); }, &changedBypassOn },
    // Subtracted from the state's length, it leaves 64 bytes more than the state has.
    { "SizeThatWrapsPastTheEnd", [] (const Parts& p) { return p.withSize (~std::uint64_t { 0 } - 94); },
      &changedBypassOn },
    // Nothing is left for the plug-in, and the bypass is restored.
    { "TrailerAlone", [] (const Parts& p) { return vst3::trailer (p.tree); }, &defaultBypassOff },
    { "TreeClaiming0x55555540Children", [] (const Parts& p) { return p.withTree (1, {}, 0x55555540); },
      &changedBypassOff },
    { "TreeClaiming0x7fffffffChildren", [] (const Parts& p) { return p.withTree (1, {}, 0x7fffffff); },
      &changedBypassOff },
    { "TreeClaiming0x7fffffffProperties", [] (const Parts& p) { return p.withTree (0x7fffffff, {}, 0); },
      &changedBypassOff },
    { "BinaryVarClaimingTwoGigabytes",
      [] (const Parts& p)
      {
          return p.withTree (
              2, vst3::streamString ("Blob") + vst3::varHeader (vst3::VarMarker::binary, 0x7ffffffe) + "abc", 0);
      },
      &changedBypassOff },
    { "ArrayVarClaiming0x7fffffffElements",
      [] (const Parts& p)
      {
          return p.withTree (2,
                             vst3::streamString ("List") + vst3::varHeader (vst3::VarMarker::array, 0x7ffffffe) +
                                 vst3::compressedInt (0x7fffffff),
                             0);
      },
      &changedBypassOff },
    // As deep as the most private data the wrapper reads allows: read recursively without a limit, as
    // deep as the stack of a host's thread may hold.
    { "TreeNestedThirteenThousandDeep", [] (const Parts& p) { return p.block + vst3::trailer (nestedTree (13'000)); },
      &changedBypassOff },
    { "ArrayVarNestedTenThousandDeep",
      [] (const Parts& p) { return p.withTree (2, vst3::streamString ("List") + nestedArray (10'000), 0); },
      &changedBypassOff },
    // Far more than the wrapper ever writes, so no trailer of the wrapper's: read recursively, a tree this
    // deep would take far more than any thread's stack, and a million names would take minutes.
    { "TreeNestedTwoHundredThousandDeep",
      [] (const Parts& p) { return p.block + vst3::trailer (nestedTree (200'000)); }, &changedBypassOn },
    { "TreeOfAMillionDistinctNames", [] (const Parts& p) { return p.block + vst3::trailer (treeOfAMillionNames()); },
      &changedBypassOn },
};

void PrintTo (const BadStateCase& c, std::ostream* os)
{
    *os << c.name;
}

class Vst3BadState : public testing::TestWithParam<BadStateCase>
{
};

TEST_P (Vst3BadState, NeitherCrashesNorHangsAndRestoresOnlyItsGoodPart)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    const Parts parts { Bytes (vst3::splitState (fixture (changedBypassOff.file)).plugInState) };
    ASSERT_TRUE (applyPreset (*instance, fixture (defaultBypassOn.file)));
    applyPreset (*instance, GetParam().state (parts));
    expectHolds (*instance, *GetParam().restores);
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          Vst3BadState,
                          testing::ValuesIn (badStateCases),
                          [] (const testing::TestParamInfo<BadStateCase>& c) { return std::string (c.param.name); });

// A state cut short anywhere restores all of the plug-in's block or none of it, and never the bypass.
TEST (Vst3BadState, EveryTruncationOfAGenuineStateRestoresAllOrNothing)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    const auto genuine = fixture (changedBypassOff.file);
    const auto blockSize = vst3::splitState (genuine).plugInState.size();
    const auto kept = fixture (defaultBypassOn.file);
    const auto restored = fixture (changedBypassOn.file);

    for (std::size_t length = 0; length < genuine.size(); ++length)
    {
        SCOPED_TRACE ("the first " + std::to_string (length) + " bytes");
        ASSERT_TRUE (applyPreset (*instance, kept));
        applyPreset (*instance, genuine.substr (0, length));
        const auto saved = savedComponentState (*instance);
        // Without its zero byte the block's text is still whole.
        if (length + 1 < blockSize)
            EXPECT_TRUE (saved == kept);
        else
            EXPECT_TRUE (saved == kept || saved == restored);
    }
}

//==============================================================================
// The factory presets as .vstpreset files, made by the build: each applied to the built bundle as a host
// applies a preset file gives exactly its values with the bypass off, holds the state the plug-in saves
// for them and carries its name in the file's metadata.
using orvalen::parameters::factoryPresets;
using orvalen::test::parameterTable;

const juce::File presetFolder { ORVALEN_VST3_PRESETS };

// Values away from every preset's, so that a value the preset fails to set shows.
constexpr std::array<float, 6> baseline { 12.5f, -70.0f, 0.3f, 80.0f, -30.0f, 0.5f };

juce::String expectedText (const orvalen::test::ParameterInfo& parameter, float value)
{
    if (parameter.isSwitch)
        return value > 0.5f ? "On" : "Off";
    return juce::String (value, 2);
}

// A chunk of a .vstpreset by its ID, read through the chunk list whose offset the header gives.
std::optional<juce::MemoryBlock> chunk (const juce::MemoryBlock& file, const char* id)
{
    juce::MemoryInputStream in (file, false);
    if (file.getSize() < 48 || file.getData() == nullptr || std::memcmp (file.getData(), "VST3", 4) != 0)
        return std::nullopt;
    in.setPosition (40);
    in.setPosition (in.readInt64());
    char name[4] {};
    if (in.read (name, 4) != 4 || std::memcmp (name, "List", 4) != 0)
        return std::nullopt;
    for (auto count = in.readInt(); count > 0 && ! in.isExhausted(); --count)
    {
        in.read (name, 4);
        const auto offset = static_cast<size_t> (in.readInt64());
        const auto size = static_cast<size_t> (in.readInt64());
        if (std::memcmp (name, id, 4) == 0 && offset + size <= file.getSize())
            return juce::MemoryBlock (static_cast<const char*> (file.getData()) + offset, size);
    }
    return std::nullopt;
}

TEST (Vst3FactoryPresets, OneFilePerPresetAndNoOther)
{
    const auto files = presetFolder.findChildFiles (juce::File::findFiles, false);
    EXPECT_EQ (static_cast<std::size_t> (files.size()), factoryPresets.size());
    for (const auto& preset : factoryPresets)
        EXPECT_TRUE (presetFolder.getChildFile (juce::String (preset.name) + ".vstpreset").existsAsFile())
            << preset.name;
}

TEST (Vst3FactoryPresets, EachGivesExactlyItsValuesWithTheBypassOff)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    auto* const bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (presetFolder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (file));

        for (std::size_t i = 0; i < parameterTable.size(); ++i)
        {
            const auto& parameter = parameterTable[i];
            orvalen::test::findHostedParameter (*instance, parameter.id)
                .setValueNotifyingHost ((baseline[i] - parameter.minimum) / (parameter.maximum - parameter.minimum));
        }
        bypass->setValueNotifyingHost (1.0f);
        orvalen::test::pumpMessagesFor (5);

        ASSERT_TRUE (applyPresetFile (*instance, file));
        orvalen::test::pumpMessagesFor (5);

        for (std::size_t i = 0; i < parameterTable.size(); ++i)
        {
            const auto& parameter = parameterTable[i];
            SCOPED_TRACE (parameter.id);
            const auto& hosted = orvalen::test::findHostedParameter (*instance, parameter.id);
            const auto value = preset.values[i];
            EXPECT_NEAR (hosted.getValue(), (value - parameter.minimum) / (parameter.maximum - parameter.minimum),
                         1.0e-6f);
            EXPECT_EQ (hosted.getCurrentValueAsText(), expectedText (parameter, value));
        }
        EXPECT_EQ (bypass->getValue(), 0.0f);
    }
}

// The file holds the component state the plug-in saves for its values, for the component's class, with
// its name in the metadata, so that a host that saves the preset again writes the same state.
TEST (Vst3FactoryPresets, HoldTheStateThePlugInSavesAndTheirNames)
{
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (presetFolder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (file));
        ASSERT_GT (file.getSize(), 48u);
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (file.getData()) + 8, 32),
                   orvalen::test::componentClassId);

        const auto instance = loadOrvalen();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (applyPresetFile (*instance, file));
        orvalen::test::pumpMessagesFor (5);
        const auto component = chunk (file, "Comp");
        ASSERT_TRUE (component.has_value());
        EXPECT_TRUE (Bytes (static_cast<const char*> (component->getData()), component->getSize()) ==
                     savedComponentState (*instance));

        const auto info = chunk (file, "Info");
        ASSERT_TRUE (info.has_value());
        const auto metaInfo = juce::parseXML (info->toString());
        ASSERT_NE (metaInfo, nullptr);
        EXPECT_TRUE (metaInfo->hasTagName ("MetaInfo"));
        juce::StringPairArray attributes;
        for (const auto* attribute : metaInfo->getChildWithTagNameIterator ("Attr"))
            attributes.set (attribute->getStringAttribute ("id"), attribute->getStringAttribute ("value"));
        EXPECT_EQ (attributes["Name"], preset.name);
        EXPECT_EQ (attributes["MediaType"], "VstPreset");
        EXPECT_EQ (attributes["PlugInName"], "Orvalen");
    }
}

} // namespace
