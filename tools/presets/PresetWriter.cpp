// Writes the factory presets at build time, from the plug-in's own processor, so that every preset holds
// exactly the state the plug-in saves for its values:
//   orvalen-preset-writer vst3 FOLDER      one .vstpreset file per preset
//   orvalen-preset-writer lv2 BUNDLE       presets.ttl in the LV2 bundle, and its entries in manifest.ttl
#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <memory>

namespace
{

using orvalen::parameters::factoryPresets;
using orvalen::parameters::Preset;

constexpr auto& parameterTable = orvalen::parameters::table;

// The audio component's class ID as the VST3 SDK prints it, from the manufacturer and plug-in codes.
constexpr const char* componentClassId = "ABCDEF019182FAEB546F6C764F72766C";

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

// The component state JUCE's VST3 wrapper saves: the plug-in's state, then a 64-bit zero, the wrapper's
// private data (its bypass, off), the 64-bit size of that data and its identifier.
juce::MemoryBlock componentStateFor (const Preset& preset)
{
    juce::MemoryOutputStream out;
    out << pluginStateFor (preset);
    out.writeInt64 (0);
    juce::MemoryOutputStream privateData;
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", false, nullptr);
    tree.writeToStream (privateData);
    out << privateData.getMemoryBlock();
    out.writeInt64 (static_cast<juce::int64> (privateData.getDataSize()));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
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

// A .vstpreset: the header ("VST3", format version 1, the class ID, the offset of the chunk list), the
// component state, the metadata, then the chunk list naming both. All numbers little-endian.
juce::MemoryBlock vstPresetFor (const Preset& preset)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto componentState = componentStateFor (preset);
    const auto metaInfo = metaInfoFor (preset);
    const auto metaInfoSize = static_cast<juce::int64> (metaInfo.getNumBytesAsUTF8());
    const auto componentSize = static_cast<juce::int64> (componentState.getSize());

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (componentClassId, 32);
    out.writeInt64 (headerSize + componentSize + metaInfoSize);
    out << componentState;
    out.write (metaInfo.toRawUTF8(), static_cast<size_t> (metaInfoSize));
    out.write ("List", 4);
    out.writeInt (2);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 (componentSize);
    out.write ("Info", 4);
    out.writeInt64 (headerSize + componentSize);
    out.writeInt64 (metaInfoSize);
    return out.getMemoryBlock();
}

bool writeVst3Presets (const juce::File& folder)
{
    // A fresh folder, so that no file of a renamed preset stays behind.
    if (! folder.deleteRecursively() || ! folder.createDirectory())
        return false;
    for (const auto& preset : factoryPresets)
    {
        const auto file = folder.getChildFile (juce::String (preset.name) + ".vstpreset");
        const auto bytes = vstPresetFor (preset);
        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            return false;
    }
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
    juce::String manifest;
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
    const auto marker = "<" + presetUri (factoryPresets.front()) + ">";
    const auto base = existing.contains (marker) ? existing.upToFirstOccurrenceOf (marker, false, false) : existing;
    return bundle.getChildFile ("presets.ttl").replaceWithText (presets) &&
           manifestFile.replaceWithText (base.trimEnd() + "\n\n" + manifest);
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String form (argc == 3 ? argv[1] : "");
    const juce::File destination (argc == 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                            : juce::File());

    if (form == "vst3" && writeVst3Presets (destination))
        return 0;
    if (form == "lv2" && writeLv2Presets (destination))
        return 0;

    std::cerr << "usage: orvalen-preset-writer vst3 FOLDER | lv2 BUNDLE (could not write "
              << destination.getFullPathName() << ")" << std::endl;
    return 1;
}
