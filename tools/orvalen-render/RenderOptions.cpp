/*
 * Turns the command line into an Options value or one error message, and makes the help, version
 * and preset texts. CLI11 only sorts the arguments into the strings and flags of Given; numbers,
 * ranges and forbidden combinations are checked afterwards in parseArguments, which returns at the
 * first problem. A preset is first turned into the id=value texts that --set takes, so
 * parseSetting is the single path by which parameter values reach the options. The parameter table
 * drives the parsing, its messages, the help and the preset list, which keeps their ids, ranges
 * and units in step. Paths are resolved here but no file is opened.
 */
#include "RenderOptions.h"
#include "OrvalenIdentity.h"

#include "FactoryPresets.h"
#include "Parameters.h"
#include "StateReader.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace orvalen::render
{

namespace
{

// Both limits are inclusive, and the --block message quotes them.
constexpr int minimumBlockSize = 1;
constexpr int maximumBlockSize = 65536;

using orvalen::parameters::factoryPresets;
using orvalen::parameters::Parameter;
using orvalen::parameters::Preset;

// What --set may change, in the plug-in's own units.
constexpr auto& parameterTable = orvalen::parameters::table;

// One row describes one OutputFormat. Extensions are in lower case with their dot, because
// settleEncoding compares them with a lower-cased extension.
struct FormatFacts
{
    OutputFormat format;
    const char* name;
    const char* extension;
    // A second accepted spelling, or the first repeated where there is none, so that the search
    // can compare both without a null check.
    const char* otherExtension;
    bool integerOnly; // refuses --bits 32
};

constexpr std::array<FormatFacts, 4> outputFormats { {
    { OutputFormat::wav, "WAV", ".wav", ".wav", false },
    { OutputFormat::aiff, "AIFF", ".aiff", ".aif", true },
    { OutputFormat::flac, "FLAC", ".flac", ".flac", true },
    { OutputFormat::ogg, "Ogg Vorbis", ".ogg", ".ogg", false },
} };

juce::String formatNumber (double value)
{
    if (juce::exactlyEqual (value, std::floor (value)))
        return juce::String (static_cast<int> (value));
    // The zeros go before the point, which also stops the trimming from eating into the whole
    // part: 10.001 becomes "10.00", then "10." and at last "10", while 0.5 goes through "0.50" to
    // "0.5".
    return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// "input -12 to 30 dB, gate -80 to -20 dB, ..., fullorgan on/off", for help and error messages.
juce::String describeParameters()
{
    juce::StringArray parts;
    for (const auto& parameter : parameterTable)
    {
        // A parameter without a unit would leave a space before the comma; trimEnd removes it.
        if (parameter.isSwitch)
            parts.add (juce::String (parameter.id) + " on/off");
        else
            parts.add ((juce::String (parameter.id) + " " + formatNumber (parameter.minimum) + " to " +
                        formatNumber (parameter.maximum) + " " + parameter.unit)
                           .trimEnd());
    }
    return parts.joinIntoString (", ");
}

// The VST3 parameter ID JUCE's wrapper derives from a string parameter ID.
juce::String hostParameterId (const juce::String& parameterId)
{
    // Unsigned arithmetic lets the hash wrap modulo 2^32 without undefined behaviour. "ab" gives
    // 97 * 31 + 98 = 3105.
    std::uint32_t hash = 0;
    for (const auto character : parameterId)
        hash = hash * 31u + static_cast<std::uint32_t> (character);
    // Clearing the top bit keeps the ID between 0 and 2147483647. It is returned as decimal text
    // because the renderer compares it with the ID text the hosted parameter reports.
    return juce::String (hash & 0x7fffffffu);
}

// The whole text must be the number. std::from_chars reads the same whatever the locale's decimal
// separator, and refuses "abc" where juce::String::getDoubleValue would read 0.
template <typename Number>
bool parseExactly (std::string_view text, Number& value)
{
    const auto* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so "512x" reads as 512 without an
    // error; only the comparison of last with end refuses it. value may therefore have changed
    // even when false comes back.
    const auto [last, error] = std::from_chars (text.data(), end, value);
    return error == std::errc() && last == end;
}

// A finite decimal number, optionally signed with + ("input=+6") and followed by the parameter's unit,
// read as the plug-in reads its saved values.
bool parseNumber (const juce::String& text, const juce::String& unit, double& value)
{
    auto trimmed = text.trim();
    // The unit is matched without regard to case and cut off by its length: with the unit "dB",
    // "-12db" leaves "-12". A number without the unit passes through as it is.
    if (unit.isNotEmpty() && trimmed.endsWithIgnoreCase (unit))
        trimmed = trimmed.dropLastCharacters (unit.length());
    const auto number = state::parseNumber (trimmed.toStdString());
    // value becomes 0 when the text is no number, so the caller has to go by the returned bool.
    value = number.value_or (0.0);
    return number.has_value();
}

// Gives 1 or 0 so that a switch passes through the same range check and normalisation as a number.
// An unknown word leaves value alone.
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

// The format follows OUTPUT's extension, and the bit depth must suit it; Ogg Vorbis ignores it.
juce::String settleEncoding (const juce::File& output, int bits, Encoding& encoding)
{
    // Lower case makes TAKE.WAV a WAV, while the message below quotes the extension as it was
    // typed.
    const auto extension = output.getFileExtension().toLowerCase();
    const auto* facts = std::find_if (outputFormats.begin(), outputFormats.end(),
                                      [&extension] (const FormatFacts& f)
                                      { return extension == f.extension || extension == f.otherExtension; });
    if (facts == outputFormats.end())
        return "unsupported output format '" +
               (extension.isEmpty() ? juce::String ("(no extension)") : output.getFileExtension()) + "' for " +
               output.getFileName() + " (use .wav, .aif, .aiff, .flac or .ogg)";

    // Filled in before the bit depth is checked, because the refusal quotes formatName. With
    // --bits 32, out.ogg gets 16 and no error, out.flac is refused and out.wav keeps 32.
    encoding = { facts->format, facts->name, facts->extension, facts->format == OutputFormat::ogg ? 16 : bits };
    if (bits == 32 && facts->integerOnly)
        return "--bits 32 is not available for " + encoding.formatName + " output (use 16 or 24)";
    // An empty message tells the caller that the encoding is settled.
    return {};
}

// The command line as text; parseArguments checks and converts it.
struct Given
{
    // Numbers stay text here so that a refused one can be quoted exactly as typed.
    std::string input, output, plugin, demo, stateToLoad, stateToSave, block, bits, preset, tracking;
    std::vector<std::string> settings;
    bool stereoOut = false, noTail = false, force = false, quiet = false, listPresets = false;
};

// The renderer is called three ways, where CLI11 would show one usage line.
class HelpFormatter : public CLI::Formatter
{
public:
    // Replaces the usage part alone; the option list and the footer still come from
    // CLI::Formatter.
    std::string make_usage (const CLI::App*, std::string) const override
    {
        return "Usage:\n"
               "  orvalen-render [options] INPUT OUTPUT       render INPUT through Orvalen into OUTPUT\n"
               "  orvalen-render [options] --demo FOLDER      synthesise a guitar phrase and render it twice\n"
               "  orvalen-render [options] --save-state FILE  only write the plug-in state the options give\n";
    }
};

// Serves both parsing, which passes no places, and helpText, which needs them for the footer. The
// app keeps references to the members of given and writes to them while parsing, so given must
// still exist then.
void describeCommandLine (CLI::App& app, Given& given, const std::vector<juce::File>& pluginPlaces)
{
    std::string places;
    for (const auto& place : pluginPlaces)
        places += "\n  " + place.getFullPathName().toStdString();

    app.name ("orvalen-render");
    app.formatter (std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width (22);
    app.footer ("Parameters:\n  " + describeParameters().toStdString() +
                "\n\nWithout --plugin, the first of these that exists is loaded:" + places +
                "\n\nExit status: 0 on success, 1 when a render fails, 2 for a bad command line.");
    app.set_help_flag ("-h,--help", "show this text");
    app.set_version_flag ("--version", versionText().toStdString(), "show the version");
    // Unknown options and surplus files are reported by parseArguments, in its own words.
    app.allow_extras();
    // As before CLI11: the last of a repeated option counts, and a flag given a value is refused.
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();

    // A name without dashes makes a positional argument, and these are filled in the order they
    // are added. The empty type name keeps CLI11's own type word out of the help.
    app.add_option ("INPUT", given.input,
                    "any WAV, AIFF, FLAC or Ogg Vorbis file, mono or stereo, rendered at its own\n"
                    "sample rate")
        ->type_name ("");
    app.add_option ("OUTPUT", given.output,
                    "its extension gives the format: .wav (24-bit by default), .aif/.aiff,\n"
                    ".flac or .ogg")
        ->type_name ("");
    app.add_option ("--plugin", given.plugin,
                    "the Orvalen.vst3 bundle to load (default: the first found of the places\n"
                    "listed below)")
        ->type_name ("PATH");
    app.add_flag ("--stereo-out", given.stereoOut,
                  "render a mono input to a stereo output (mono stays mono otherwise)");
    // TakeAll overrides the take-last default set above, so that each --set is kept. Without
    // allow_extra_args (false) the vector would go on taking arguments: in "--set mix=60 in.wav
    // out.wav" the two files would be read as settings.
    app.add_option ("--set", given.settings,
                    "set a parameter in its own units, for example --set mix=60 --set gate=-50\n"
                    "--set fullorgan=on; may be repeated")
        ->type_name ("ID=VALUE")
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args (false);
    app.add_option ("--preset", given.preset,
                    "start from a factory preset (see --list-presets; case does not matter), which\n"
                    "--set then adjusts")
        ->type_name ("NAME");
    app.add_flag ("--list-presets", given.listPresets, "list the factory presets with their values");
    app.add_option ("--state", given.stateToLoad, "load a state saved with --save-state before applying --set")
        ->type_name ("FILE");
    app.add_option ("--save-state", given.stateToSave, "write the state used for the render")->type_name ("FILE");
    app.add_option ("--block", given.block, "samples per processing block (default 512)")->type_name ("N");
    app.add_option ("--tracking", given.tracking,
                    "standard (default): the plug-in's own pitch tracker, through the bundle;\n"
                    "low-latency: the organ answers a pluck sooner (at 48 kHz in about 9 ms\n"
                    "rather than 39), rendered with the Orvalen built into orvalen-render, as\n"
                    "the plug-ins cannot track that way; so not with --plugin")
        ->type_name ("MODE");
    app.add_option ("--bits", given.bits, "16, 24 or 32 (32-bit float, WAV only); default 24")->type_name ("N");
    app.add_flag ("--no-tail", given.noTail,
                  "stop at the end of the input instead of letting the reverb ring out\n"
                  "for the plug-in's reported tail");
    app.add_flag ("-f,--force", given.force, "replace an existing OUTPUT (the demo always replaces its own files)");
    app.add_flag ("-q,--quiet", given.quiet, "no progress bar and no summary");
    app.add_option ("--demo", given.demo, "write guitar.wav, organ.wav and full-organ.wav into FOLDER")
        ->type_name ("FOLDER");
}

juce::String presetNames()
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (juce::String ("'") + preset.name + "'");
    return names.joinIntoString (", ");
}

// The result points into factoryPresets and is not owned by the caller; it is null for an unknown
// name.
const Preset* findPreset (const juce::String& name)
{
    const auto* found = std::find_if (factoryPresets.begin(), factoryPresets.end(),
                                      [&name] (const Preset& preset) { return name.equalsIgnoreCase (preset.name); });
    return found == factoryPresets.end() ? nullptr : found;
}

// "input=6", "fullorgan=off": the --set that gives the value.
juce::String settingText (const Parameter& parameter, float value)
{
    // parseArguments feeds this text back into parseSetting for --preset, so it must stay in a
    // form that function accepts.
    return juce::String (parameter.id) + "=" +
           (parameter.isSwitch ? juce::String (value > 0.5f ? "on" : "off") : formatNumber (value));
}

} // namespace

bool parseSetting (const juce::String& text, ParameterSetting& setting, juce::String& error)
{
    // Only the first "=" separates, so a later one belongs to the value. The id is lower-cased
    // before the lookup, which means an id in the table has to be lower case to be found.
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false).trim();
    const auto* parameter =
        std::find_if (parameterTable.begin(), parameterTable.end(), [&id] (const Parameter& p) { return id == p.id; });

    double value = 0.0;
    juce::String problem;
    // The order of these tests matters. "mix" without "=" would still be found as an id with an
    // empty value, so the missing sign is tested first; the end of the table is ruled out before
    // parameter is dereferenced; and value is parsed before its range is checked.
    if (! text.containsChar ('='))
        problem = "--set needs id=value, got '" + text + "'";
    else if (parameter == parameterTable.end())
        problem = "unknown parameter '" + id + "'";
    else if (parameter->isSwitch && ! parseSwitch (valueText, value))
        problem = "--set " + id + "=" + valueText + ": invalid value, use on/off, true/false or 1/0";
    else if (! parameter->isSwitch && ! parseNumber (valueText, parameter->unit, value))
        problem = "--set " + id + "=" + valueText + ": invalid value, not a number";
    else if (value < parameter->minimum || value > parameter->maximum)
        problem = "--set " + id + "=" + valueText + ": out of range";

    if (problem.isNotEmpty())
    {
        error = problem + "; valid: " + describeParameters();
        return false;
    }

    // Reached only by a valid value, so setting is untouched on failure. The scale is linear from
    // minimum at 0 to maximum at 1: input=6 in a range of -12 to 30 gives 18 / 42, about 0.43. The
    // two limits of a parameter must differ.
    setting = { id, parameter->name, hostParameterId (id), value,
                (value - parameter->minimum) / (parameter->maximum - parameter->minimum) };
    return true;
}

ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    // On failure the options may be partly filled in, so the caller has to look at ok() before
    // using them.
    ParseResult result;
    auto& options = result.options;
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };
    // An absolute path comes back unchanged, as getChildFile ignores the folder for one.
    const auto resolve = [&workingDirectory] (const std::string& path)
    { return workingDirectory.getChildFile (juce::String (path)); };

    CLI::App app;
    Given given;
    describeCommandLine (app, given, {});

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed;
    for (int i = arguments.size(); --i >= 0;)
        reversed.push_back (arguments[i].toStdString());

    // CLI11 reports help and version by exceptions as well. Those types and ArgumentMismatch
    // derive from ParseError, so their handlers have to stand before the one for ParseError.
    try
    {
        app.parse (reversed);
    }
    catch (const CLI::CallForHelp&)
    {
        options.mode = Options::Mode::help;
        return result;
    }
    catch (const CLI::CallForVersion&)
    {
        options.mode = Options::Mode::version;
        return result;
    }
    catch (const CLI::ArgumentMismatch& error)
    {
        // A flag that was given a value is looked for first: "--quiet=1" is cut to "--quiet",
        // which expects no values, and is reported by that name.
        for (const auto& argument : arguments)
        {
            const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
            // The lookup that does not throw gives null for an argument such as a file called a=b,
            // which is then passed over.
            const auto* flag = argument.contains ("=") ? app.get_option_no_throw (name.toStdString()) : nullptr;
            if (flag != nullptr && flag->get_expected_max() == 0)
                return fail (name + " takes no value");
        }
        // An option is handed whatever argument follows it, so only the last can go without its value.
        const auto last = arguments[arguments.size() - 1].upToFirstOccurrenceOf ("=", false, false);
        // A trailing "--block" gets the message about its missing value; any other mismatch keeps
        // CLI11's own words.
        const auto* option = app.get_option_no_throw (last.toStdString());
        return fail (option != nullptr && option->get_expected_max() > 0 ? last + " needs a value (see --help)"
                                                                         : juce::String (error.what()));
    }
    catch (const CLI::ParseError& error)
    {
        return fail (error.what());
    }

    // An empty value (--plugin "") would otherwise read as the option not given.
    for (const auto* option : app.get_options())
        for (const auto& value : option->results())
            if (value.empty() && option->nonpositional())
                return fail (option->get_name() + " needs a value (see --help)");

    // Everything after "--" is a file name.
    auto extras = app.remaining();
    // CLI11 leaves the marker itself among the leftovers. Without one, the search gives the end of
    // the list, and each leftover is tested as a possible option.
    const auto endOfOptions = std::find (extras.begin(), extras.end(), "--");
    // The size test lets a lone "-" through as a name rather than an option.
    const auto unknown = std::find_if (extras.begin(), endOfOptions,
                                       [] (const std::string& extra) { return extra.size() > 1 && extra[0] == '-'; });
    if (unknown != endOfOptions)
        return fail ("unknown option '" + juce::String (*unknown).upToFirstOccurrenceOf ("=", false, false) +
                     "' (see --help)");
    // Removed before the test for surplus files, or "-- in.wav out.wav" would be refused because
    // of the marker. The erase invalidates the iterators above, so the unknown option has to be
    // dealt with first.
    if (endOfOptions != extras.end())
        extras.erase (endOfOptions);
    if (! extras.empty())
        return fail ("too many arguments: '" + juce::String (extras.front()) + "' (see --help)");

    // Returns before the settings, sizes and paths are looked at, so mistakes in their values do
    // not stop the list.
    if (given.listPresets)
    {
        options.mode = Options::Mode::listPresets;
        return result;
    }

    // A preset is the first six settings, so that any --set after it adjusts it; of several settings of
    // one parameter the last counts.
    std::vector<juce::String> settingTexts;
    if (! given.preset.empty())
    {
        const auto* preset = findPreset (juce::String (given.preset).trim());
        if (preset == nullptr)
            return fail ("unknown preset '" + juce::String (given.preset) + "'; presets: " + presetNames());
        // The preset's values run parallel to the parameter table: entry i belongs to parameter i,
        // so the two must keep the same order.
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
            settingTexts.push_back (settingText (parameterTable[i], preset->values[i]));
    }
    for (const auto& text : given.settings)
        settingTexts.push_back (juce::String (text));

    for (const auto& text : settingTexts)
    {
        ParameterSetting setting;
        juce::String error;
        if (! parseSetting (text, setting, error))
            return fail (error);
        auto& settings = options.settings;
        // Each id may stand in settings only once. The renderer applies the whole list and then
        // compares each entry with the saved state, so with both mix=60 and mix=40 left in, the
        // first would be reported as not taken.
        settings.erase (std::remove_if (settings.begin(), settings.end(),
                                        [&setting] (const ParameterSetting& earlier)
                                        { return earlier.id == setting.id; }),
                        settings.end());
        settings.push_back (setting);
    }

    // Without --block the default in Options stands. The number is parsed straight into the
    // options, ahead of the range check.
    if (! given.block.empty() && ! (parseExactly (given.block, options.blockSize) &&
                                    options.blockSize >= minimumBlockSize && options.blockSize <= maximumBlockSize))
        return fail ("--block " + juce::String (given.block) + ": needs a whole number of samples from " +
                     juce::String (minimumBlockSize) + " to " + juce::String (maximumBlockSize));

    // Starts from the default of 24 and stays in a local until settleEncoding has matched it with
    // the output's format.
    auto bits = options.encoding.bitsPerSample;
    if (! given.bits.empty() && ! (parseExactly (given.bits, bits) && (bits == 16 || bits == 24 || bits == 32)))
        return fail ("--bits " + juce::String (given.bits) + ": use 16, 24 or 32 (32-bit float)");

    if (! given.tracking.empty() && given.tracking != "standard" && given.tracking != "low-latency")
        return fail ("--tracking " + juce::String (given.tracking) + ": use standard or low-latency");
    options.lowLatencyTracking = given.tracking == "low-latency";
    if (options.lowLatencyTracking && ! given.plugin.empty())
        return fail ("--tracking low-latency renders with the Orvalen built into orvalen-render, not a bundle: "
                     "leave out --plugin, or render with --tracking standard");

    // Only paths that were given are resolved; the others stay a default juce::File, which is what
    // the renderer tests for.
    if (! given.plugin.empty())
        options.plugin = resolve (given.plugin);
    if (! given.stateToLoad.empty())
        options.stateToLoad = resolve (given.stateToLoad);
    if (! given.stateToSave.empty())
        options.stateToSave = resolve (given.stateToSave);
    options.stereoOut = given.stereoOut;
    options.renderTail = ! given.noTail;
    options.force = given.force;
    options.quiet = given.quiet;

    // Each count is 0 or 1, as surplus files have been refused above. INPUT is filled first, so a
    // sum of 1 means that OUTPUT is the one missing.
    const auto positionals = app.count ("INPUT") + app.count ("OUTPUT");

    if (app.count ("--demo") > 0)
    {
        if (positionals > 0)
            return fail ("--demo takes no INPUT or OUTPUT, got '" + juce::String (given.input) + "'");
        // The demo fixes its own channels, settings, format and tail, so options that would change
        // them are refused instead of being ignored. --plugin, --block, --tracking, --force and
        // --quiet may still accompany it.
        for (const auto* renderOnly :
             { "--stereo-out", "--set", "--preset", "--state", "--save-state", "--bits", "--no-tail" })
            if (app.count (renderOnly) > 0)
                return fail ("--demo cannot be combined with " + juce::String (renderOnly));

        options.mode = Options::Mode::demo;
        options.demoFolder = resolve (given.demo);
        // Going through parseSetting gives these the same host IDs and normalised values as a
        // --set. Both ids must exist in the parameter table, with these values in range.
        for (const auto* text : { "fullorgan=on", "registration=1" })
        {
            ParameterSetting setting;
            juce::String error;
            parseSetting (text, setting, error);
            options.fullOrganSettings.push_back (setting);
        }
        return result;
    }

    if (positionals == 0)
    {
        // Without files, --save-state is a complete command of its own; with both files the mode
        // stays render and the state is written beside the audio.
        if (options.stateToSave != juce::File())
        {
            options.mode = Options::Mode::saveStateOnly;
            return result;
        }
        return fail ("missing INPUT and OUTPUT (see --help)");
    }
    if (positionals == 1)
        return fail ("missing OUTPUT after '" + juce::String (given.input) + "' (see --help)");

    options.input = resolve (given.input);
    options.output = resolve (given.output);
    // Settled last because only a render has an OUTPUT; the other modes keep the default encoding.
    if (const auto error = settleEncoding (options.output, bits, options.encoding); error.isNotEmpty())
        return fail (error);
    return result;
}

juce::String presetListText()
{
    juce::String text;
    for (const auto& preset : factoryPresets)
    {
        juce::StringArray settings;
        // The values appear as formatNumber rounds them, to two decimals, which are also the
        // values a render with --preset applies.
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
            settings.add (settingText (parameterTable[i], preset.values[i]));
        text << preset.name << "  " << settings.joinIntoString (" ") << "\n";
    }
    return text;
}

juce::String helpText (const std::vector<juce::File>& pluginPlaces)
{
    // This app is described but never parses anything, so the text does not depend on the
    // arguments. The caller supplies the places, as parseArguments reports a call for help only
    // through the mode.
    CLI::App app;
    Given given;
    describeCommandLine (app, given, pluginPlaces);
    return app.help();
}

juce::String versionText()
{
    return juce::String ("orvalen-render ") + orvalen::identity::version;
}

} // namespace orvalen::render
