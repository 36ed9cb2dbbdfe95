#include "ParameterLookup.h"
#include "PluginHost.h"
#include "Vst3ClassIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{

using orvalen::test::parameterIds;

const juce::File bundle { ORVALEN_TEST_BUNDLE };

std::unique_ptr<juce::AudioPluginInstance> loadOrvalen (double sampleRate = 44100.0)
{
    juce::String error;
    auto instance = orvalen::host::loadPlugin (bundle, sampleRate, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// JUCE's hosting identifies a class by two hashes, h = 31h + x: over the four 32-bit words of the
// class ID, and (the older one) over its 16 bytes as chars. On Linux the bytes are the words in
// big-endian order, which is the order of the printed ID.
int hashOfWords (const std::array<std::uint32_t, 4>& words)
{
    std::uint32_t hash = 0;
    for (const auto word : words)
        hash = 31u * hash + word;
    return static_cast<int> (hash);
}

int hashOfBytes (const std::array<std::uint32_t, 4>& words)
{
    std::uint32_t hash = 0;
    for (const auto word : words)
        for (const auto shift : { 24, 16, 8, 0 })
            hash = 31u * hash + static_cast<std::uint32_t> (static_cast<char> ((word >> shift) & 0xffu));
    return static_cast<int> (hash);
}

void expectOrvalenDescription (const juce::PluginDescription& description, std::optional<int> channels)
{
    EXPECT_EQ (description.name, "Orvalen");
    EXPECT_EQ (description.manufacturerName, "TOLV");
    EXPECT_EQ (description.version, orvalen::test::expectedVersion);
    EXPECT_EQ (description.category, "Fx|Pitch Shift");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.uniqueId, hashOfWords (orvalen::test::componentClassWords));
    EXPECT_EQ (description.deprecatedUid, hashOfBytes (orvalen::test::componentClassWords));
    if (channels.has_value())
    {
        EXPECT_EQ (description.numInputChannels, *channels);
        EXPECT_EQ (description.numOutputChannels, *channels);
    }
}

TEST (HostedBundle, ScanFindsOneEffectNamedOrvalen)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    ASSERT_EQ (found.size(), 1);
    // A scan reads the bundle's moduleinfo.json, which carries no channel counts.
    expectOrvalenDescription (*found.getFirst(), std::nullopt);
}

TEST (HostedBundle, LoadedInstanceDescribesItselfThroughTheFactory)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Orvalen");
    // A loaded instance asks the module's factory and component instead of moduleinfo.json.
    expectOrvalenDescription (instance->getPluginDescription(), 2);
}

// The bundle's manifest is JSON with trailing commas, which JUCE's strict parser refuses.
juce::var readModuleInfo()
{
    const auto text = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    juce::String strict;
    bool inString = false;
    for (int i = 0; i < text.length(); ++i)
    {
        const auto c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\'))
            inString = ! inString;
        if (! inString && c == ',' && text.substring (i + 1).trimStart().startsWithChar ('}'))
            continue;
        if (! inString && c == ',' && text.substring (i + 1).trimStart().startsWithChar (']'))
            continue;
        strict += juce::String::charToString (c);
    }
    return juce::JSON::parse (strict);
}

TEST (HostedBundle, ModuleInfoListsBothClassesWithTheirIds)
{
    const auto info = readModuleInfo();
    ASSERT_TRUE (info.isObject()) << "moduleinfo.json did not parse";

    EXPECT_EQ (info["Name"].toString(), "Orvalen");
    EXPECT_EQ (info["Version"].toString(), orvalen::test::expectedVersion);
    const auto factory = info["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), "TOLV");
    EXPECT_EQ (factory["URL"].toString(), "");
    EXPECT_EQ (factory["E-Mail"].toString(), "");
    EXPECT_TRUE (static_cast<bool> (factory["Flags"]["Unicode"]));

    struct ExpectedClass
    {
        const char* category;
        const char* classId;
    };
    const ExpectedClass expected[] { { "Audio Module Class", orvalen::test::componentClassId },
                                     { "Component Controller Class", orvalen::test::controllerClassId } };

    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    // The framework may add classes of its own after these two.
    ASSERT_GE (classes->size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& entry = classes->getReference (i);
        SCOPED_TRACE (expected[i].category);
        EXPECT_EQ (entry["Category"].toString(), expected[i].category);
        EXPECT_EQ (entry["CID"].toString(), expected[i].classId);
        EXPECT_EQ (entry["Name"].toString(), "Orvalen");
        EXPECT_EQ (entry["Vendor"].toString(), "TOLV");
        EXPECT_EQ (entry["Version"].toString(), orvalen::test::expectedVersion);
        EXPECT_EQ (entry["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ (static_cast<juce::int64> (entry["Cardinality"]), 0x7FFFFFFF);
        EXPECT_EQ (static_cast<int> (entry["Class Flags"]), 0);

        juce::StringArray subCategories;
        if (const auto* list = entry["Sub Categories"].getArray())
            for (const auto& item : *list)
                subCategories.add (item.toString());
        EXPECT_EQ (subCategories.joinIntoString ("|"), "Fx|Pitch Shift");
    }
}

TEST (HostedBundle, StereoGuitarInAndOutputOutByDefault)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);

    for (const auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (instance->getBusCount (isInput), 1);
        const auto* bus = instance->getBus (isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), isInput ? "Guitar" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST (HostedBundle, SixParametersWithHashedIdsThenTheWrappersBypass)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);

    constexpr const char* names[] { "Input (dB)", "Gate (dB)", "Registration", "Mix (%)", "Level (dB)", "Full organ" };
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 7);

    for (int i = 0; i < 6; ++i)
    {
        const auto* id = parameterIds[static_cast<std::size_t> (i)];
        SCOPED_TRACE (id);
        EXPECT_EQ (parameters[i]->getName (100), names[i]);
        const auto* hosted = instance->getHostedParameter (i);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), juce::String (orvalen::test::vst3ParameterId (id)));
    }

    EXPECT_EQ (parameters[6]->getName (100), "Bypass");
    EXPECT_EQ (instance->getBypassParameter(), parameters[6]);

    // JUCE's hosting lists programs only through a program-change parameter; with a single program
    // there must be none, so it sees no programs (the validator checks the program list itself).
    EXPECT_EQ (instance->getNumPrograms(), 0);
}

// What a host sees of each parameter is what the tests' own table says: name, default, the two ends of
// the range as the plug-in writes them, and whether it is the two-state switch.
TEST (HostedBundle, ParametersAsTheHostSeesThemMatchTheTable)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);

    const auto text = [] (const orvalen::test::ParameterInfo& row, float value)
    { return row.isSwitch ? juce::String (value > 0.5f ? "On" : "Off") : juce::String (value, 2); };

    for (const auto& row : orvalen::test::parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto& parameter = orvalen::test::findHostedParameter (*instance, row.id);
        EXPECT_EQ (parameter.getName (100), row.name);
        EXPECT_NEAR (parameter.getDefaultValue(), (row.defaultValue - row.minimum) / (row.maximum - row.minimum),
                     1.0e-6f);
        EXPECT_EQ (parameter.getText (0.0f, 100), text (row, row.minimum));
        EXPECT_EQ (parameter.getText (1.0f, 100), text (row, row.maximum));
        EXPECT_EQ (parameter.isDiscrete(), row.isSwitch);
        if (row.isSwitch)
        {
            EXPECT_EQ (parameter.getNumSteps(), 2);
        }
    }
}

struct HostedLayoutCase
{
    int inputs;
    int outputs;
    bool accepted;
};

TEST (HostedBundle, NegotiatesTheMainLayouts)
{
    constexpr HostedLayoutCase cases[] { { 1, 2, true }, { 1, 1, true }, { 2, 2, true }, { 2, 1, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.inputs) + " in, " + std::to_string (c.outputs) + " out");
        const auto instance = loadOrvalen();
        ASSERT_NE (instance, nullptr);
        const auto before = instance->getBusesLayout();
        EXPECT_EQ (orvalen::host::setMainLayout (*instance, c.inputs, c.outputs), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (instance->getMainBusNumInputChannels(), c.inputs);
            EXPECT_EQ (instance->getMainBusNumOutputChannels(), c.outputs);
        }
        else
        {
            EXPECT_TRUE (instance->getBusesLayout() == before);
        }
    }
}

TEST (HostedBundle, TailOfSixSecondsInSamplesAndNoLatency)
{
    struct TailCase
    {
        double sampleRate;
        int tailSamples;
    };

    for (const auto& c : { TailCase { 44100.0, 264600 }, TailCase { 48000.0, 288000 } })
    {
        SCOPED_TRACE (c.sampleRate);
        const auto instance = loadOrvalen (c.sampleRate);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (c.sampleRate, 512);

        // JUCE's hosting divides the plug-in's whole-sample tail by the rate, so the product is exact.
        const auto seconds = instance->getTailLengthSeconds();
        EXPECT_EQ (std::lround (seconds * c.sampleRate), c.tailSamples);
        EXPECT_DOUBLE_EQ (seconds, 6.0);
        EXPECT_EQ (instance->getLatencySamples(), 0);
        instance->releaseResources();
    }
}

TEST (HostedBundle, StateSavedByOneInstanceRestoresInAnother)
{
    // Normalised values that land exactly on the parameters' steps, with the text each then shows.
    struct Setting
    {
        float normalised;
        const char* text;
    };
    constexpr Setting settings[] { { 0.5f, "9.00" },  { 0.25f, "-65.00" }, { 0.12f, "0.12" },
                                   { 0.2f, "20.00" }, { 1.0f, "6.00" },    { 1.0f, "On" } };

    juce::MemoryBlock state;
    {
        const auto source = loadOrvalen();
        ASSERT_NE (source, nullptr);
        for (int i = 0; i < 6; ++i)
            source->getParameters()[i]->setValueNotifyingHost (settings[i].normalised);
        source->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    const auto target = loadOrvalen();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (parameterIds[static_cast<std::size_t> (i)]);
        const auto* parameter = target->getParameters()[i];
        EXPECT_NEAR (parameter->getValue(), settings[i].normalised, 1.0e-6f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), settings[i].text);
    }
}

// A host may set the switch to any normalised value; what it reads back, and what a restore compares
// against, is exactly 0 or 1, so a restored "off" reads as the host's own "off".
TEST (HostedBundle, SwitchReadsBackExactlyAfterARestore)
{
    const auto instance = loadOrvalen();
    ASSERT_NE (instance, nullptr);
    auto& fullOrgan = orvalen::test::findHostedParameter (*instance, "fullorgan");

    juce::MemoryBlock off;
    instance->getStateInformation (off);

    for (const auto sent : { 0.27f, 0.73f, 0.27f })
    {
        SCOPED_TRACE (sent);
        fullOrgan.setValueNotifyingHost (sent);
        instance->setStateInformation (off.getData(), static_cast<int> (off.getSize()));
        EXPECT_EQ (fullOrgan.getValue(), 0.0f);
        EXPECT_EQ (fullOrgan.getCurrentValueAsText(), "Off");
    }
}

} // namespace
