// Every settings file in the fuzz corpus and every input that once broke the app's start, run through
// the same checks as the fuzz target, so that a regression fails without the fuzzer.
#include "FuzzInputs.h"
#include "SettingsChecks.h"

#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace orvalen::fuzz
{
namespace
{

// Files that JUCE's PropertiesFile wrote: read, and saved again byte for byte.
TEST (SettingsCorpus, EveryFileIsReadAndSavedBackByteForByte)
{
    for (const auto& input : inputsIn (ORVALEN_SETTINGS_CORPUS))
    {
        SCOPED_TRACE (input.name);
        const auto settings = standalone::parseSettings (input.view());
        ASSERT_TRUE (settings.has_value());
        EXPECT_EQ (standalone::formatSettings (*settings).toStdString(), input.view());
        EXPECT_EQ (readSettingsAndCheck (input.data(), input.size), "");
    }
}

std::string describe (const juce::StringPairArray& settings)
{
    juce::StringArray pairs;
    for (int i = 0; i < settings.size(); ++i)
        pairs.add (settings.getAllKeys()[i] + " = " + settings.getAllValues()[i]);
    return pairs.joinIntoString (", ").toStdString();
}

// What the app reads from each input: nothing for a damaged file, otherwise its settings as describe()
// lists them.
const std::map<std::string, std::optional<std::string>>& expectations()
{
    static const std::map<std::string, std::optional<std::string>> table {
        { "cut-short", std::nullopt },
        { "utf8-lead-byte-at-end", std::nullopt },
        { "hex-reference-cut-short", std::nullopt },
        { "processing-instruction-then-text-cut-short", std::nullopt },
        { "processing-instruction-then-text-in-root", "windowX = 40, audioSetup = <DEVICESETUP deviceType=\"JACK\"/>" },
        { "processing-instruction-then-text-in-audio-setup-text", "windowX = 40" },
        { "processing-instruction-then-text-in-audio-setup",
          "audioSetup = <DEVICESETUP deviceType=\"JACK\">text</DEVICESETUP>" },
        { "plugin-state-size-minus-one", "filterState = -1.AAAAAAAA" },
        { "crash-text-before-an-element-with-children", "audioSetup = <A><B><C/></B>text</A>" },
    };
    return table;
}

TEST (SettingsRegressions, EachInputReadsAsItShouldAndPassesTheChecks)
{
    const auto inputs = inputsIn (ORVALEN_SETTINGS_REGRESSIONS);
    expectOneEntryPerInput (inputs, expectations());
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.name);
        const auto found = expectations().find (input.name);
        ASSERT_NE (found, expectations().end());

        const auto settings = standalone::parseSettings (input.view());
        ASSERT_EQ (settings.has_value(), found->second.has_value());
        if (settings.has_value())
        {
            EXPECT_EQ (describe (*settings), *found->second);
        }
        EXPECT_EQ (readSettingsAndCheck (input.data(), input.size), "");
    }
}

} // namespace
} // namespace orvalen::fuzz
