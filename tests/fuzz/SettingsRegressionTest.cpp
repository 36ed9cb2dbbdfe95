// Every settings file in the fuzz corpus and every input that once broke the app's start, run through
// the same checks as the fuzz target, so that a regression fails without the fuzzer.
#include "SettingsChecks.h"

#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvalen::fuzz
{
namespace
{

const juce::File corpusFolder { ORVALEN_SETTINGS_CORPUS };
const juce::File regressionFolder { ORVALEN_SETTINGS_REGRESSIONS };

std::vector<juce::File> filesIn (const juce::File& folder)
{
    // std::sort rather than Array::sort, whose std::stable_sort clang warns about in libstdc++ 12.
    const auto found = folder.findChildFiles (juce::File::findFiles, false);
    std::vector<juce::File> files (found.begin(), found.end());
    std::sort (files.begin(), files.end());
    return files;
}

std::string contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block.toString().toStdString();
}

// Files that JUCE's PropertiesFile wrote: read, and saved again byte for byte.
TEST (SettingsCorpus, EveryFileIsReadAndSavedBackByteForByte)
{
    const auto files = filesIn (corpusFolder);
    ASSERT_FALSE (files.empty());
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto text = contentsOf (file);
        const auto settings = standalone::parseSettings (text);
        ASSERT_TRUE (settings.has_value());
        EXPECT_EQ (standalone::formatSettings (*settings).toStdString(), text);
        EXPECT_EQ (readSettingsAndCheck (text.data(), text.size()), "");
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
    std::set<std::string> seen;
    for (const auto& file : filesIn (regressionFolder))
    {
        const auto name = file.getFileName().toStdString();
        SCOPED_TRACE (name);
        seen.insert (name);
        const auto found = expectations().find (name);
        ASSERT_NE (found, expectations().end()) << "no expectation for this input";

        const auto text = contentsOf (file);
        const auto settings = standalone::parseSettings (text);
        ASSERT_EQ (settings.has_value(), found->second.has_value());
        if (settings.has_value())
        {
            EXPECT_EQ (describe (*settings), *found->second);
        }
        EXPECT_EQ (readSettingsAndCheck (text.data(), text.size()), "");
    }
    EXPECT_EQ (seen.size(), expectations().size()) << "an input named in the table is missing";
}

} // namespace
} // namespace orvalen::fuzz
