// The renderer's command line, parsed in process: values in the parameters' own units become the
// normalised values the host side sends, and nothing out of range is clamped.
#include "RenderOptions.h"
#include "FactoryPresets.h"
#include "ParameterIds.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace
{

using namespace orvalen::render;

// `id` is the parameter's own spelling, which can differ from what was typed: "MIX = 25" has to
// come back as "mix".
struct SettingCase
{
    const char* text;
    const char* id;
    double value;
    double normalised; // (value - minimum) / (maximum - minimum) over the plug-in's range
};

class SettingTest : public ::testing::TestWithParam<SettingCase>
{
};

// `value` stays in the parameter's own unit, and only `normalised` is scaled to 0..1. For
// "input=9" that is (9 + 12) / (30 + 12) = 21 / 42 = 0.5.
TEST_P (SettingTest, ParsesOwnUnitsIntoTheNormalisedValue)
{
    ParameterSetting setting;
    juce::String error;
    // Fatal, because after a failed parse the fields compared below would say nothing about the
    // text.
    ASSERT_TRUE (parseSetting (GetParam().text, setting, error)) << error;
    EXPECT_EQ (setting.id, GetParam().id);
    EXPECT_DOUBLE_EQ (setting.value, GetParam().value);
    EXPECT_NEAR (setting.normalised, GetParam().normalised, 1.0e-12);
}

// Both ends of the input range are here, since the limits themselves are valid. The rest covers
// accepted spellings: a plus sign, a unit that fits the parameter, a missing leading zero, spaces
// around the equals sign, and any case for names and switch words. For "level=-3" the scaled value
// is (-3 + 36) / (6 + 36) = 33 / 42.
INSTANTIATE_TEST_SUITE_P (Values,
                          SettingTest,
                          ::testing::Values (SettingCase { "input=9", "input", 9.0, 0.5 },
                                             SettingCase { "input=-12", "input", -12.0, 0.0 },
                                             SettingCase { "input=30", "input", 30.0, 1.0 },
                                             SettingCase { "input=+6dB", "input", 6.0, 18.0 / 42.0 },
                                             SettingCase { "gate=-50", "gate", -50.0, 0.5 },
                                             SettingCase { "gate=-80dB", "gate", -80.0, 0.0 },
                                             SettingCase { "registration=0.8", "registration", 0.8, 0.8 },
                                             SettingCase { "registration=.25", "registration", 0.25, 0.25 },
                                             SettingCase { "mix=60%", "mix", 60.0, 0.6 },
                                             SettingCase { "MIX = 25", "mix", 25.0, 0.25 },
                                             SettingCase { "level=-3", "level", -3.0, 33.0 / 42.0 },
                                             SettingCase { "level=6", "level", 6.0, 1.0 },
                                             SettingCase { "fullorgan=on", "fullorgan", 1.0, 1.0 },
                                             SettingCase { "fullorgan=true", "fullorgan", 1.0, 1.0 },
                                             SettingCase { "fullorgan=1", "fullorgan", 1.0, 1.0 },
                                             SettingCase { "fullorgan=OFF", "fullorgan", 0.0, 0.0 },
                                             SettingCase { "fullorgan=false", "fullorgan", 0.0, 0.0 },
                                             SettingCase { "fullorgan=0", "fullorgan", 0.0, 0.0 }));

TEST (SettingErrors, RefusesWhatIsNotAValueInRange)
{
    // Values just past a limit have to fail and not be clamped. "nan" needs its own entry because
    // both `nan < minimum` and `nan > maximum` are false, so a plain range check lets it through,
    // and 1e400 is beyond what a double can hold. "mix=12dB" has a good number but another
    // parameter's unit, and "input=+-6" has two signs.
    for (const auto* text : { "input=30.01", "input=-12.01", "gate=-19", "registration=1.5", "mix=-0.1", "level=6.5",
                              "mix=abc", "mix=", "mix=12dB", "gate=nan", "level=1e400", "fullorgan=2", "fullorgan=yes",
                              "mix", "volume=3", "=3", "input=+-6", "input=+" })
    {
        ParameterSetting setting;
        juce::String error;
        EXPECT_FALSE (parseSetting (text, setting, error)) << text;
        // The full list of ranges is expected whatever the cause, so a changed range or a new
        // parameter has to be entered here and in the help test.
        EXPECT_TRUE (error.contains ("valid: input -12 to 30 dB, gate -80 to -20 dB, registration 0 to 1, "
                                     "mix 0 to 100 %, level -36 to 6 dB, fullorgan on/off"))
            << error;
    }
}

TEST (HostParameterId, IsTheHashJucesWrapperGivesTheStringId)
{
    ParameterSetting setting;
    juce::String error;
    ASSERT_TRUE (parseSetting ("mix=60", setting, error)) << error;
    // The hash multiplies by 31 and adds the next character code: 'm' 109, then 109 * 31 + 105 =
    // 3484 for 'i', then 3484 * 31 + 120 = 108124 for 'x'. Renaming an id therefore changes the id
    // the host sees.
    EXPECT_EQ (setting.hostId, "108124");
    EXPECT_EQ (setting.name, "Mix (%)");
}

// A process whose C and C++ locales use a decimal comma, restored afterwards.
class DecimalCommaLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the locale is missing, this fatal failure makes GoogleTest skip the test body but
        // still run TearDown. `previous` is by then a copy of the global locale, so putting it
        // back changes nothing.
        ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
        previous = std::locale::global (std::locale ("de_DE.UTF-8"));
    }

    void TearDown() override
    {
        // Setting a named C++ locale also sets the C locale, so the C one has to be reset second
        // to have the last word. It goes to "C", the locale a program starts with, not to a saved
        // value.
        std::locale::global (previous);
        std::setlocale (LC_ALL, "C");
    }

    std::locale previous;
};

TEST_F (DecimalCommaLocale, NumbersAreReadWithADecimalPoint)
{
    ParameterSetting setting;
    juce::String error;
    ASSERT_TRUE (parseSetting ("registration=0.5", setting, error)) << error;
    // A parser that followed the locale would stop at the point and give 0, or reject the text.
    EXPECT_DOUBLE_EQ (setting.value, 0.5);
    ASSERT_TRUE (parseSetting ("gate=-47.25dB", setting, error)) << error;
    EXPECT_DOUBLE_EQ (setting.value, -47.25);
    // The comma has to be refused even though it is this locale's decimal sign; otherwise the same
    // command line would mean different things on different machines.
    EXPECT_FALSE (parseSetting ("registration=0,5", setting, error));

    // The same rule is checked through the whole command line, so that a conversion there which
    // depends on the locale would show as well.
    const auto parsed =
        parseArguments (juce::StringArray { "--set", "level=-1.5", "a.wav", "b.wav" }, juce::File ("/w"));
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    ASSERT_EQ (parsed.options.settings.size(), 1u);
    EXPECT_DOUBLE_EQ (parsed.options.settings[0].value, -1.5);
}

// Splits at each space and knows no quotes, so an argument that contains a space cannot be written
// this way. The preset test builds its lists by hand for "soft flute" and "FULL ORGAN".
juce::StringArray words (const char* text)
{
    return juce::StringArray::fromTokens (text, " ", "");
}

// Stands in for the current folder. Relative paths on a command line are resolved against it, so
// the expected paths do not depend on where the tests are run.
const juce::File here ("/work/here");

TEST (Arguments, DefaultsAndOptionsInAnyOrder)
{
    // Options stand before, between and after the two file names, and values come both as
    // `--block=256` and as a separate word. Of the two plain words, the first is the input and the
    // second the output.
    const auto parsed = parseArguments (
        words ("--set mix=60 in.wav --block=256 --stereo-out out.flac --set fullorgan=on --no-tail -q -f "
               "--tracking low-latency"),
        here);
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    const auto& options = parsed.options;
    EXPECT_EQ (options.mode, Options::Mode::render);
    EXPECT_EQ (options.input, juce::File ("/work/here/in.wav"));
    EXPECT_EQ (options.output, juce::File ("/work/here/out.flac"));
    EXPECT_EQ (options.encoding.format, OutputFormat::flac);
    EXPECT_EQ (options.blockSize, 256);
    EXPECT_TRUE (options.stereoOut && options.force && options.quiet && options.lowLatencyTracking);
    EXPECT_FALSE (options.renderTail);
    ASSERT_EQ (options.settings.size(), 2u);
    // Settings of different parameters add up and keep the order in which they were given.
    EXPECT_EQ (options.settings[0].id, "mix");
    EXPECT_EQ (options.settings[1].id, "fullorgan");

    // The bare command line pins the defaults: 512 samples a block, 24 bits, tail rendered and
    // every switch off. The upper-case extension also shows that the format is chosen whatever its
    // case.
    const auto plain = parseArguments (words ("a.wav b.AIF"), here);
    ASSERT_TRUE (plain.ok()) << plain.error;
    EXPECT_EQ (plain.options.encoding.format, OutputFormat::aiff);
    EXPECT_EQ (plain.options.blockSize, 512);
    EXPECT_EQ (plain.options.encoding.bitsPerSample, 24);
    EXPECT_TRUE (plain.options.renderTail);
    EXPECT_FALSE (plain.options.stereoOut || plain.options.force || plain.options.quiet ||
                  plain.options.lowLatencyTracking);
    // Naming the default mode has to give the same result as leaving the option out.
    const auto standard = parseArguments (words ("--tracking=standard a.wav b.wav"), here);
    ASSERT_TRUE (standard.ok()) << standard.error;
    EXPECT_FALSE (standard.options.lowLatencyTracking);
    // An empty File is how the options say that no `--plugin` was given.
    EXPECT_EQ (plain.options.plugin, juce::File());
}

TEST (Arguments, ModesOtherThanRendering)
{
    // Help is chosen even though the line has an input and no output, which makes it incomplete as
    // a render.
    EXPECT_EQ (parseArguments (words ("in.wav --help"), here).options.mode, Options::Mode::help);
    EXPECT_EQ (parseArguments (words ("--version"), here).options.mode, Options::Mode::version);

    const auto demo = parseArguments (words ("--demo demo --plugin /p/Orvalen.vst3"), here);
    ASSERT_TRUE (demo.ok()) << demo.error;
    EXPECT_EQ (demo.options.mode, Options::Mode::demo);
    EXPECT_EQ (demo.options.demoFolder, juce::File ("/work/here/demo"));
    EXPECT_EQ (demo.options.plugin, juce::File ("/p/Orvalen.vst3"));

    // With neither input nor output, `--save-state` turns the run into one that only writes the
    // state.
    const auto state = parseArguments (words ("--set gate=-40 --save-state my.state"), here);
    ASSERT_TRUE (state.ok()) << state.error;
    EXPECT_EQ (state.options.mode, Options::Mode::saveStateOnly);
}

TEST (Arguments, LastOfARepeatedOptionCountsAndDoubleDashEndsTheOptions)
{
    // `--block` and `--plugin` each keep their last value, in either spelling. After the bare
    // `--`, "-in.wav" is taken as a file name although it begins with a dash.
    const auto parsed =
        parseArguments (words ("--block 64 --plugin a.vst3 --block=128 --plugin b.vst3 -- -in.wav out.wav"), here);
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    EXPECT_EQ (parsed.options.blockSize, 128);
    EXPECT_EQ (parsed.options.plugin, juce::File ("/work/here/b.vst3"));
    EXPECT_EQ (parsed.options.input, juce::File ("/work/here/-in.wav"));
    EXPECT_EQ (parsed.options.output, juce::File ("/work/here/out.wav"));
}

TEST (Arguments, DemoRefusesRenderOptions)
{
    // The last line has no option that belongs to a render, only a file name, which a demo has no
    // use for either.
    for (const auto* line : { "--demo d --set mix=1", "--demo d --stereo-out", "--demo d --no-tail", "--demo d x.wav" })
        EXPECT_FALSE (parseArguments (words (line), here).ok()) << line;
}

struct EncodingCase
{
    const char* line;
    OutputFormat format;
    // This can differ from the extension typed: "b.aif" is expected to give ".aiff", and "b.WAV"
    // gives ".wav".
    const char* extension; // the one JUCE's format manager is asked for
    int bitsPerSample;
    const char* description;
};

TEST (Arguments, OutputEncodingIsSettledFromTheExtensionAndBits)
{
    // `--bits 32` means float for WAV. For Ogg it is accepted but has no effect: the depth is
    // settled as 16 and the description names none.
    for (const auto& expected :
         { EncodingCase { "a.wav b.WAV", OutputFormat::wav, ".wav", 24, "24-bit WAV" },
           EncodingCase { "a.wav b.wav --bits 32", OutputFormat::wav, ".wav", 32, "32-bit float WAV" },
           EncodingCase { "a.wav b.aif --bits 16", OutputFormat::aiff, ".aiff", 16, "16-bit AIFF" },
           EncodingCase { "a.wav b.flac", OutputFormat::flac, ".flac", 24, "24-bit FLAC" },
           EncodingCase { "a.wav b.ogg --bits 32", OutputFormat::ogg, ".ogg", 16, "Ogg Vorbis" } })
    {
        const auto parsed = parseArguments (words (expected.line), here);
        ASSERT_TRUE (parsed.ok()) << expected.line << ": " << parsed.error;
        const auto& encoding = parsed.options.encoding;
        EXPECT_EQ (encoding.format, expected.format) << expected.line;
        EXPECT_EQ (encoding.extension, expected.extension) << expected.line;
        EXPECT_EQ (encoding.bitsPerSample, expected.bitsPerSample) << expected.line;
        EXPECT_EQ (encoding.describe(), expected.description) << expected.line;
    }
}

TEST (Arguments, BitDepthMustSuitTheFormat)
{
    // Of these three formats only WAV takes 32 bits, and 20 bits is refused even there.
    EXPECT_TRUE (parseArguments (words ("a.wav b.wav --bits 32"), here).ok());
    EXPECT_TRUE (parseArguments (words ("a.wav b.flac --bits 16"), here).ok());
    EXPECT_FALSE (parseArguments (words ("a.wav b.flac --bits 32"), here).ok());
    EXPECT_FALSE (parseArguments (words ("a.wav b.aiff --bits 32"), here).ok());
    EXPECT_FALSE (parseArguments (words ("a.wav b.wav --bits 20"), here).ok());
}

TEST (Help, NamesEveryOptionTheParametersThePluginPlacesAndTheExitStatus)
{
    // The two places are made up, so the test can see that the help prints the list it is handed,
    // in the order given, one indented path a line.
    const auto help = helpText ({ juce::File ("/first/Orvalen.vst3"), juce::File ("/second/Orvalen.vst3") });
    for (const auto* text : { "INPUT",
                              "OUTPUT",
                              "--plugin PATH",
                              "--stereo-out",
                              "--set ID=VALUE",
                              "--state FILE",
                              "--save-state FILE",
                              "--block N",
                              "--tracking MODE",
                              "--bits N",
                              "--no-tail",
                              "-f,--force",
                              "-q,--quiet",
                              "-h,--help",
                              "--version",
                              "--demo FOLDER",
                              "--preset NAME",
                              "--list-presets",
                              "exists is loaded:\n  /first/Orvalen.vst3\n  /second/Orvalen.vst3\n",
                              "input -12 to 30 dB, gate -80 to -20 dB, registration 0 to 1, mix 0 to 100 %, "
                              "level -36 to 6 dB, fullorgan on/off",
                              "Exit status: 0 on success, 1 when a render fails, 2 for a bad command line." })
        EXPECT_TRUE (help.contains (text)) << text << " is missing from:\n" << help;
}

// A preset is six settings that come before every --set, so a --set adjusts it; of several settings of
// one parameter only the last is kept, and a name is matched whatever its case.
TEST (Presets, ComeFirstAndASetAdjustsThem)
{
    struct Case
    {
        juce::StringArray arguments;
        // An expected id is a plain C string, as it is only ever compared with the parsed one.
        std::vector<std::pair<const char*, double>> settings; // in the order they are applied
    };
    // In the second case "mix=60" is typed before the preset and still wins over the preset's own
    // mix. Keeping only the last setting of a parameter also moves it: mix and level leave their
    // places among the preset's six and come after fullorgan. The third case shows the same rule
    // without a preset, where -45 replaces -50.
    const Case cases[] {
        { { "--preset", "soft flute", "in.wav", "out.wav" },
          { { "input", 6.0 },
            { "gate", -55.0 },
            { "registration", 0.0 },
            { "mix", 100.0 },
            { "level", -10.0 },
            { "fullorgan", 0.0 } } },
        { { "--set", "mix=60", "--preset", "FULL ORGAN", "--set", "level=-3", "in.wav", "out.wav" },
          { { "input", 6.0 },
            { "gate", -55.0 },
            { "registration", 1.0 },
            { "fullorgan", 1.0 },
            { "mix", 60.0 },
            { "level", -3.0 } } },
        { words ("--set gate=-50 --set gate=-45 in.wav out.wav"), { { "gate", -45.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto parsed = parseArguments (c.arguments, here);
        ASSERT_TRUE (parsed.ok()) << parsed.error;
        // Fatal, since the loop below indexes both lists by the same counter.
        ASSERT_EQ (parsed.options.settings.size(), c.settings.size());
        for (std::size_t i = 0; i < c.settings.size(); ++i)
        {
            EXPECT_EQ (parsed.options.settings[i].id, c.settings[i].first);
            EXPECT_NEAR (parsed.options.settings[i].value, c.settings[i].second, 1.0e-6);
        }
    }
}

TEST (Presets, AnUnknownNameIsRefusedWithTheNames)
{
    const auto parsed = parseArguments (words ("--preset cathedral in.wav out.wav"), here);
    ASSERT_FALSE (parsed.ok());
    // 'Soft flute' has to be the first name listed, so reordering the presets means changing this
    // text.
    EXPECT_TRUE (parsed.error.startsWith ("unknown preset 'cathedral'; presets: 'Soft flute', ")) << parsed.error;
    // Going through the table itself means that a preset added later is checked without touching
    // this test.
    for (const auto& preset : orvalen::parameters::factoryPresets)
        EXPECT_TRUE (parsed.error.contains (juce::String ("'") + preset.name + "'")) << preset.name;

    EXPECT_FALSE (parseArguments (words ("--demo d --preset principal"), here).ok());
}

// Each line is the name, two spaces, then the --set options that give exactly the preset's values.
TEST (Presets, ListedOneALineWithTheirSettings)
{
    EXPECT_EQ (parseArguments (words ("--list-presets"), here).options.mode, Options::Mode::listPresets);

    // The final line break is trimmed first, so that it cannot count as an extra, empty line in
    // the comparison with the number of presets.
    const auto lines = juce::StringArray::fromLines (presetListText().trimEnd());
    ASSERT_EQ (static_cast<std::size_t> (lines.size()), orvalen::parameters::factoryPresets.size());
    for (std::size_t p = 0; p < orvalen::parameters::factoryPresets.size(); ++p)
    {
        const auto& preset = orvalen::parameters::factoryPresets[p];
        const auto& line = lines[static_cast<int> (p)];
        SCOPED_TRACE (line);
        ASSERT_TRUE (line.startsWith (juce::String (preset.name) + "  "));
        // Cuts off the name and its two spaces by length, because a name can contain spaces
        // itself. What remains is split at spaces.
        const auto settings =
            juce::StringArray::fromTokens (line.substring (juce::String (preset.name).length() + 2), " ", "");
        // One word for each value, so a line holds bare ID=VALUE words, which `parseSetting` can
        // read as they are.
        ASSERT_EQ (static_cast<std::size_t> (settings.size()), preset.values.size());
        for (std::size_t i = 0; i < preset.values.size(); ++i)
        {
            ParameterSetting setting;
            juce::String error;
            ASSERT_TRUE (parseSetting (settings[static_cast<int> (i)], setting, error)) << error;
            // `preset.values` has no ids of its own: the position alone ties a value to its
            // parameter. The presets, `parameterTable` and the printed list have to keep the same
            // order.
            EXPECT_EQ (setting.id, orvalen::test::parameterTable[i].id);
            // Parsing the printed text has to give the value back, so the list may not round a
            // value by more than this tolerance.
            EXPECT_NEAR (setting.value, preset.values[i], 1.0e-6);
        }
    }
}

} // namespace
