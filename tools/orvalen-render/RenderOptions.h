#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace orvalen::render
{

// One --set, resolved against the plug-in's parameters when the command line is read.
struct ParameterSetting
{
    juce::String id;
    juce::String name;       // the display name, for a host that reports no VST3 IDs
    juce::String hostId;     // the VST3 parameter ID JUCE's wrapper hashes from id
    double value = 0.0;      // in the parameter's own units
    double normalised = 0.0; // what the host side sends
};

enum class OutputFormat
{
    wav,
    aiff,
    flac,
    ogg
};

// How OUTPUT is written, settled from its extension and --bits. The default is the demo's 24-bit WAV.
struct Encoding
{
    OutputFormat format = OutputFormat::wav;
    juce::String formatName { "WAV" };
    juce::String extension { ".wav" }; // the format's usual extension
    int bitsPerSample = 24;            // 32 means 32-bit float; Ogg Vorbis is written at 16

    // "24-bit WAV", "32-bit float WAV", "Ogg Vorbis"
    juce::String describe() const
    {
        if (format == OutputFormat::ogg)
            return formatName;
        return (bitsPerSample == 32 ? juce::String ("32-bit float ") : juce::String (bitsPerSample) + "-bit ") +
               formatName;
    }
};

// "mono" or "stereo", for messages and the summary.
inline juce::String channelName (int channels)
{
    return channels == 1 ? "mono" : "stereo";
}

struct Options
{
    enum class Mode
    {
        help,
        version,
        render,
        demo,
        saveStateOnly,
        listPresets
    };

    Mode mode = Mode::render;
    juce::File plugin; // empty: the first found of the places VST3 hosts look in
    juce::File input;
    juce::File output;
    juce::File demoFolder;
    juce::File stateToLoad;
    juce::File stateToSave;
    std::vector<ParameterSetting> settings;
    std::vector<ParameterSetting> fullOrganSettings; // the demo's second render
    Encoding encoding;
    int blockSize = 512;
    bool stereoOut = false;
    bool renderTail = true;
    bool force = false;
    bool quiet = false;
    // --tracking low-latency: the processor built into the renderer, tracking with its quicker analysis,
    // rather than the bundle, whose tracking cannot be changed.
    bool lowLatencyTracking = false;
};

struct ParseResult
{
    Options options;
    juce::String error; // empty on success

    bool ok() const noexcept { return error.isEmpty(); }
};

// Relative paths are resolved against workingDirectory.
ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory);

// Parses "id=value"; on failure returns false with a one-line message.
bool parseSetting (const juce::String& text, ParameterSetting& setting, juce::String& error);

// pluginPlaces: where the plug-in is looked for without --plugin, in that order.
juce::String helpText (const std::vector<juce::File>& pluginPlaces);

// "orvalen-render " and the version.
juce::String versionText();

// The factory presets, one a line: the name, two spaces, then the --set options that give its values.
juce::String presetListText();

} // namespace orvalen::render
