#include "RenderOptions.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvalen::render
{

namespace
{

constexpr int minimumBlockSize = 1;
constexpr int maximumBlockSize = 65536;

juce::String formatNumber (double value)
{
    if (value == std::floor (value))
        return juce::String (static_cast<int> (value));
    return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// Strict decimal parsing: the whole text, optionally followed by the parameter's unit, must be a
// finite number; juce::String::getDoubleValue would read "abc" as 0.
bool parseNumber (const juce::String& text, const juce::String& unit, double& value)
{
    auto trimmed = text.trim();
    if (unit.isNotEmpty() && trimmed.endsWithIgnoreCase (unit))
        trimmed = trimmed.dropLastCharacters (unit.length()).trimEnd();
    if (trimmed.isEmpty())
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    value = std::strtod (utf8.c_str(), &end);
    return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite (value);
}

bool parseSwitch (const juce::String& text, double& value)
{
    const auto word = text.trim().toLowerCase();
    if (word == "on" || word == "true" || word == "1")
        value = 1.0;
    else if (word == "off" || word == "false" || word == "0")
        value = 0.0;
    else
        return false;
    return true;
}

bool parseWholeNumber (const juce::String& text, int minimum, int maximum, int& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        return false;
    value = text.getIntValue();
    return value >= minimum && value <= maximum;
}

struct FormatFacts
{
    OutputFormat format;
    const char* name;
    const char* extension;
    const char* otherExtension;
};

constexpr std::array<FormatFacts, 4> outputFormats { {
    { OutputFormat::wav, "WAV", ".wav", ".wav" },
    { OutputFormat::aiff, "AIFF", ".aiff", ".aif" },
    { OutputFormat::flac, "FLAC", ".flac", ".flac" },
    { OutputFormat::ogg, "Ogg Vorbis", ".ogg", ".ogg" },
} };

const FormatFacts& factsFor (OutputFormat format)
{
    for (const auto& facts : outputFormats)
        if (facts.format == format)
            return facts;
    return outputFormats.front();
}

bool outputFormatFor (const juce::File& file, OutputFormat& format)
{
    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto& facts : outputFormats)
    {
        if (extension == facts.extension || extension == facts.otherExtension)
        {
            format = facts.format;
            return true;
        }
    }
    return false;
}

juce::String checkBitDepth (OutputFormat format, int bits)
{
    const auto allowed = format == OutputFormat::flac   ? juce::Array<int> { 16, 24 }
                         : format == OutputFormat::aiff ? juce::Array<int> { 16, 24 }
                                                        : juce::Array<int> { 16, 24, 32 };
    if (format == OutputFormat::ogg || allowed.contains (bits))
        return {};

    juce::StringArray names;
    for (const auto b : allowed)
        names.add (juce::String (b));
    return "--bits " + juce::String (bits) + " is not available for " + formatName (format) + " output (use " +
           names.joinIntoString (" or ") + ")";
}

struct KnownOption
{
    const char* name;
    bool takesValue;
};

constexpr std::array<KnownOption, 15> knownOptions { {
    { "--plugin", true },
    { "--stereo-out", false },
    { "--set", true },
    { "--state", true },
    { "--save-state", true },
    { "--block", true },
    { "--bits", true },
    { "--no-tail", false },
    { "--force", false },
    { "--quiet", false },
    { "--demo", true },
    { "--help", false },
    { "-h", false },
    { "-q", false },
    { "-f", false },
} };

const KnownOption* findOption (const juce::String& name)
{
    for (const auto& option : knownOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

const std::array<ParameterInfo, 6>& parameterTable()
{
    static const std::array<ParameterInfo, 6> table { {
        { "input", "Input (dB)", -12.0, 30.0, "dB", false },
        { "gate", "Gate (dB)", -80.0, -20.0, "dB", false },
        { "registration", "Registration", 0.0, 1.0, "", false },
        { "mix", "Mix (%)", 0.0, 100.0, "%", false },
        { "level", "Level (dB)", -36.0, 6.0, "dB", false },
        { "fullorgan", "Full organ", 0.0, 1.0, "", true },
    } };
    return table;
}

const ParameterInfo* findParameter (const juce::String& id)
{
    for (const auto& parameter : parameterTable())
        if (id == parameter.id)
            return &parameter;
    return nullptr;
}

juce::String describeParameters()
{
    juce::StringArray parts;
    for (const auto& parameter : parameterTable())
    {
        if (parameter.isSwitch)
            parts.add (juce::String (parameter.id) + " on/off");
        else
            parts.add ((juce::String (parameter.id) + " " + formatNumber (parameter.minimum) + " to " +
                        formatNumber (parameter.maximum) + " " + parameter.unit)
                           .trimEnd());
    }
    return parts.joinIntoString (", ");
}

juce::String hostParameterId (const juce::String& parameterId)
{
    std::uint32_t hash = 0;
    for (const auto character : parameterId)
        hash = hash * 31u + static_cast<std::uint32_t> (character);
    return juce::String (hash & 0x7fffffffu);
}

juce::String formatName (OutputFormat format)
{
    return factsFor (format).name;
}

juce::String formatExtension (OutputFormat format)
{
    return factsFor (format).extension;
}

bool parseSetting (const juce::String& text, ParameterSetting& setting, juce::String& error)
{
    const auto valid = "; valid: " + describeParameters();

    if (! text.containsChar ('='))
    {
        error = "--set needs id=value, got '" + text + "'" + valid;
        return false;
    }

    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false).trim();
    const auto* parameter = findParameter (id);

    if (parameter == nullptr)
    {
        error = "unknown parameter '" + id + "'" + valid;
        return false;
    }

    double value = 0.0;
    if (parameter->isSwitch)
    {
        if (! parseSwitch (valueText, value))
        {
            error = "--set " + id + "=" + valueText + ": invalid value, use on/off, true/false or 1/0" + valid;
            return false;
        }
    }
    else
    {
        if (! parseNumber (valueText, parameter->unit, value))
        {
            error = "--set " + id + "=" + valueText + ": invalid value, not a number" + valid;
            return false;
        }

        if (value < parameter->minimum || value > parameter->maximum)
        {
            error = "--set " + id + "=" + valueText + ": out of range" + valid;
            return false;
        }
    }

    setting.id = id;
    setting.value = value;
    setting.normalised = (value - parameter->minimum) / (parameter->maximum - parameter->minimum);
    return true;
}

ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParseResult result;
    auto& options = result.options;
    juce::StringArray positional;
    juce::StringArray demoConflicts;
    bool demo = false;
    bool bitsGiven = false;
    bool endOfOptions = false;

    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };
    const auto resolve = [&workingDirectory] (const juce::String& path)
    { return workingDirectory.getChildFile (path); };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (endOfOptions || ! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        if (argument == "--")
        {
            endOfOptions = true;
            continue;
        }

        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = findOption (name);
        if (option == nullptr)
            return fail ("unknown option '" + name + "' (see --help)");

        juce::String value;
        if (option->takesValue)
        {
            if (argument.containsChar ('='))
                value = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return fail (name + " needs a value (see --help)");

            if (value.isEmpty())
                return fail (name + " needs a value (see --help)");
        }
        else if (argument.containsChar ('='))
        {
            return fail (name + " takes no value");
        }

        if (name == "--help" || name == "-h")
        {
            options.mode = Options::Mode::help;
            return result;
        }

        if (name == "--plugin")
        {
            options.plugin = resolve (value);
        }
        else if (name == "--stereo-out")
        {
            options.stereoOut = true;
            demoConflicts.add (name);
        }
        else if (name == "--set")
        {
            ParameterSetting setting;
            juce::String error;
            if (! parseSetting (value, setting, error))
                return fail (error);
            options.settings.push_back (setting);
            demoConflicts.add (name);
        }
        else if (name == "--state")
        {
            options.stateToLoad = resolve (value);
            demoConflicts.add (name);
        }
        else if (name == "--save-state")
        {
            options.stateToSave = resolve (value);
            demoConflicts.add (name);
        }
        else if (name == "--block")
        {
            if (! parseWholeNumber (value, minimumBlockSize, maximumBlockSize, options.blockSize))
                return fail ("--block " + value + ": needs a whole number of samples from " +
                             juce::String (minimumBlockSize) + " to " + juce::String (maximumBlockSize));
        }
        else if (name == "--bits")
        {
            if (value != "16" && value != "24" && value != "32")
                return fail ("--bits " + value + ": use 16, 24 or 32 (32-bit float)");
            options.bitsPerSample = value.getIntValue();
            bitsGiven = true;
            demoConflicts.add (name);
        }
        else if (name == "--no-tail")
        {
            options.renderTail = false;
            demoConflicts.add (name);
        }
        else if (name == "--force" || name == "-f")
        {
            options.force = true;
        }
        else if (name == "--quiet" || name == "-q")
        {
            options.quiet = true;
        }
        else if (name == "--demo")
        {
            demo = true;
            options.demoFolder = resolve (value);
        }
    }

    if (demo)
    {
        if (! positional.isEmpty())
            return fail ("--demo takes no INPUT or OUTPUT, got '" + positional[0] + "'");
        if (! demoConflicts.isEmpty())
            return fail ("--demo cannot be combined with " + demoConflicts[0]);
        options.mode = Options::Mode::demo;
        return result;
    }

    if (positional.isEmpty())
    {
        if (options.stateToSave != juce::File())
        {
            options.mode = Options::Mode::saveStateOnly;
            return result;
        }
        return fail ("missing INPUT and OUTPUT (see --help)");
    }

    if (positional.size() == 1)
        return fail ("missing OUTPUT after '" + positional[0] + "' (see --help)");
    if (positional.size() > 2)
        return fail ("too many arguments: '" + positional[2] + "' (see --help)");

    options.input = resolve (positional[0]);
    options.output = resolve (positional[1]);

    if (! outputFormatFor (options.output, options.format))
    {
        const auto extension = options.output.getFileExtension();
        return fail ("unsupported output format '" +
                     (extension.isEmpty() ? juce::String ("(no extension)") : extension) + "' for " +
                     options.output.getFileName() + " (use .wav, .aif, .aiff, .flac or .ogg)");
    }

    if (bitsGiven)
    {
        if (const auto error = checkBitDepth (options.format, options.bitsPerSample); error.isNotEmpty())
            return fail (error);
    }

    return result;
}

juce::String helpText()
{
    return juce::String (R"(Usage:
  orvalen-render [options] INPUT OUTPUT     render INPUT through Orvalen into OUTPUT
  orvalen-render [options] --demo FOLDER    synthesise a guitar phrase and render it twice
  orvalen-render [options] --save-state FILE  only write the plug-in state the options give

INPUT is any WAV, AIFF, FLAC or Ogg Vorbis file, mono or stereo, at its own sample rate. The format
of OUTPUT follows its extension: .wav (24-bit by default), .aif/.aiff, .flac or .ogg.

Options:
  --plugin PATH       the Orvalen.vst3 bundle (default: the one this build made, then
                      ~/.vst3/Orvalen.vst3)
  --stereo-out        render a mono input to a stereo output (mono stays mono otherwise)
  --set ID=VALUE      set a parameter in its own units, for example --set mix=60 --set gate=-50
                      --set fullorgan=on; may be repeated
  --state FILE        load a state saved with --save-state before applying --set
  --save-state FILE   write the state used for the render
  --block N           samples per processing block (default 512)
  --bits N            16, 24 or 32 (32-bit float, WAV only); default 24
  --no-tail           stop at the end of the input instead of letting the reverb ring out
                      for the plug-in's reported tail
  -f, --force         replace an existing OUTPUT (the demo always replaces its own files)
  -q, --quiet         no progress bar and no summary
  -h, --help          show this text

Parameters:
  )") + describeParameters() +
           R"(

Exit status: 0 on success, 1 when a render fails, 2 for a bad command line.
)";
}

} // namespace orvalen::render
