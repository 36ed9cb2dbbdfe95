// Writes the factory presets at build time, from the plug-in's own code, so that every preset holds
// exactly the state the plug-in saves for its values:
//   orvalen-preset-writer vst3 BUNDLE FOLDER   one .vstpreset file per preset, through the built VST3
//   orvalen-preset-writer lv2 BUNDLE           presets.ttl in the LV2 bundle, and its entries in manifest.ttl
#include "FactoryPresets.h"

#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace
{

using orvalen::parameters::factoryPresets;
using orvalen::parameters::Preset;

constexpr auto& parameterTable = orvalen::parameters::table;

// The plug-in's own state for the preset's values: what getStateInformation saves once each value is
// set as a host sets it.
juce::MemoryBlock pluginStateFor (const Preset& preset)
{
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == parameterTable[i].id)
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (preset.values[i]));

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state;
}

// The preset file's metadata, as the VST3 SDK's preset attributes name it.
juce::String metaInfoFor (const Preset& preset)
{
    juce::XmlElement metaInfo ("MetaInfo");
    const auto addAttribute = [&metaInfo] (const juce::String& id, const juce::String& value)
    {
        auto* attribute = metaInfo.createNewChildElement ("Attr");
        attribute->setAttribute ("id", id);
        attribute->setAttribute ("value", value);
        attribute->setAttribute ("type", "string");
        attribute->setAttribute ("flags", "writeProtected");
    };
    addAttribute ("MediaType", "VstPreset");
    addAttribute ("PlugInName", "Orvalen");
    addAttribute ("PlugInCategory", "Fx|Pitch Shift");
    addAttribute ("Name", preset.name);
    return metaInfo.toString();
}

// Writes each preset as a .vstpreset through the VST3 SDK's PresetFile, from the built bundle loaded the
// way a host loads it: the values are set as a host sets them, the component state is the one the loaded
// component saves, and the class ID is the one the loaded module reports for it.
class Vst3PresetWriter final : private juce::ExtensionsVisitor
{
public:
    explicit Vst3PresetWriter (std::unique_ptr<juce::AudioPluginInstance> loaded) : instance (std::move (loaded))
    {
        instance->getExtensions (*this);
    }

    bool write (const Preset& preset, const juce::File& file)
    {
        if (component == nullptr)
            return false;
        // The host knows the parameters by their names; every one of them must be found.
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
        {
            const auto& parameters = instance->getParameters();
            const auto found = std::find_if (parameters.begin(), parameters.end(),
                                             [i] (const auto* parameter)
                                             { return parameter->getName (64) == parameterTable[i].name; });
            if (found == parameters.end())
                return false;
            (*found)->setValueNotifyingHost ((preset.values[i] - parameterTable[i].minimum) /
                                             (parameterTable[i].maximum - parameterTable[i].minimum));
        }

        const auto metaInfo = metaInfoFor (preset);
        const Steinberg::IPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream(), false);
        // Only the component's state, as before: the controller keeps none of its own.
        if (! Steinberg::Vst::PresetFile::savePreset (stream, classId, component, nullptr, metaInfo.toRawUTF8(),
                                                      static_cast<Steinberg::int32> (metaInfo.getNumBytesAsUTF8())))
            return false;
        return file.replaceWithData (stream->getData(), static_cast<size_t> (stream->getSize()));
    }

private:
    void visitVST3Client (const VST3Client& client) override
    {
        // JUCE's hosting writes a preset file for the loaded component's class, whose header holds its ID.
        auto written = client.getPreset();
        const Steinberg::IPtr<Steinberg::MemoryStream> stream (
            new Steinberg::MemoryStream (written.getData(), static_cast<Steinberg::TSize> (written.getSize())), false);
        Steinberg::Vst::PresetFile file (stream);
        if (file.readChunkList())
        {
            classId = file.getClassID();
            component = client.getIComponentPtr();
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    Steinberg::FUID classId;
    Steinberg::Vst::IComponent* component = nullptr;
};

bool writeVst3Presets (const juce::File& bundle, const juce::File& folder)
{
    juce::String error;
    auto instance = orvalen::host::loadPlugin (bundle, 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::cerr << error << std::endl;
        return false;
    }
    Vst3PresetWriter writer (std::move (instance));

    // A fresh folder, so that no file of a renamed preset stays behind.
    if (! folder.deleteRecursively() || ! folder.createDirectory())
        return false;
    for (const auto& preset : factoryPresets)
        if (! writer.write (preset, folder.getChildFile (juce::String (preset.name) + ".vstpreset")))
            return false;
    return true;
}

juce::String presetUri (const Preset& preset)
{
    return juce::String (JucePlugin_LV2URI) + ":preset:" + preset.fileName;
}

// Each preset is the state JUCE's LV2 wrapper stores: the plug-in's state as "<size>.<JUCE base64>" in
// its StateString property. Hosts find the presets through the manifest's entries.
bool writeLv2Presets (const juce::File& bundle)
{
    const juce::String pluginUri (JucePlugin_LV2URI);
    juce::String presets;
    presets << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
            << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
            << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
            << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    // The plug-in's class, which JUCE's files leave at the bare lv2:Plugin: the pitch class its VST3
    // category names.
    const auto classEntry = "<" + pluginUri + ">\n\ta <http://lv2plug.in/ns/lv2core#PitchPlugin> .\n\n";
    auto manifest = classEntry;
    for (const auto& preset : factoryPresets)
    {
        presets << "<" << presetUri (preset) << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label \"" << preset.name << "\" ;\n"
                << "\tstate:state [\n"
                << "\t\t<" << pluginUri << ":StateString> \"" << pluginStateFor (preset).toBase64Encoding() << "\"\n"
                << "\t] .\n\n";
        manifest << "<" << presetUri (preset) << ">\n"
                 << "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                 << "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" << pluginUri << "> ;\n"
                 << "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <presets.ttl> .\n\n";
    }

    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    const auto existing = manifestFile.loadFileAsString();
    if (existing.isEmpty())
        return false;
    // The build may run this again on a manifest it already extended.
    const auto base =
        existing.contains (classEntry) ? existing.upToFirstOccurrenceOf (classEntry, false, false) : existing;
    // With the line ends JUCE's files have, so that a manifest already extended is recognised.
    return bundle.getChildFile ("presets.ttl").replaceWithText (presets, false, false, "\n") &&
           manifestFile.replaceWithText (base.trimEnd() + "\n\n" + manifest, false, false, "\n");
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String form (argc >= 3 ? argv[1] : "");
    const auto argument = [argc, argv] (int index)
    { return index < argc ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[index]) : juce::File(); };
    const auto destination = argument (argc - 1);

    if (form == "vst3" && argc == 4 && writeVst3Presets (argument (2), destination))
        return 0;
    if (form == "lv2" && argc == 3 && writeLv2Presets (destination))
        return 0;

    std::cerr << "usage: orvalen-preset-writer vst3 BUNDLE FOLDER | lv2 BUNDLE (could not write "
              << destination.getFullPathName() << ")" << std::endl;
    return 1;
}
