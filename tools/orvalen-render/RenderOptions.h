#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace orvalen::render
{

// What the command line may set on the plug-in, in the plug-in's own units.
struct ParameterInfo
{
    const char* id;
    const char* name;
    double minimum;
    double maximum;
    const char* unit;
    bool isSwitch;
};

const std::array<ParameterInfo, 6>& parameterTable();

// Null for an unknown ID.
const ParameterInfo* findParameter (const juce::String& id);

// "input -12 to 30 dB, gate -80 to -20 dB, ..., fullorgan on/off", for help and error messages.
juce::String describeParameters();

// The VST3 parameter ID JUCE's wrapper derives from a string parameter ID.
juce::String hostParameterId (const juce::String& parameterId);

struct ParameterSetting
{
    juce::String id;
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

juce::String formatName (OutputFormat format);
// The extension JUCE's format manager knows the format by.
juce::String formatExtension (OutputFormat format);

struct Options
{
    enum class Mode
    {
        help,
        render,
        demo,
        saveStateOnly
    };

    Mode mode = Mode::render;
    juce::File plugin; // empty: the built bundle, then ~/.vst3
    juce::File input;
    juce::File output;
    juce::File demoFolder;
    juce::File stateToLoad;
    juce::File stateToSave;
    std::vector<ParameterSetting> settings;
    OutputFormat format = OutputFormat::wav;
    int bitsPerSample = 24; // 32 means 32-bit float; ignored for Ogg Vorbis
    int blockSize = 512;
    bool stereoOut = false;
    bool renderTail = true;
    bool force = false;
    bool quiet = false;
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

juce::String helpText();

} // namespace orvalen::render
