// Every block in the fuzz corpus and every input that once broke a restore, run through the same checks
// as the fuzz target, so that a regression fails without the fuzzer.
#include "StateChecks.h"

#include "StateReader.h"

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

const juce::File corpusFolder { ORVALEN_FUZZ_CORPUS };
const juce::File regressionFolder { ORVALEN_FUZZ_REGRESSIONS };

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

std::vector<juce::File> filesIn (const juce::File& folder)
{
    const auto found = folder.findChildFiles (juce::File::findFiles, false);
    std::vector<juce::File> files (found.begin(), found.end());
    std::sort (files.begin(), files.end());
    return files;
}

TEST (StateCorpus, EveryBlockPassesTheFuzzTargetsChecks)
{
    const auto processor = createPreparedProcessor();
    const auto files = filesIn (corpusFolder);
    ASSERT_FALSE (files.empty());
    for (const auto& file : files)
    {
        const auto block = contentsOf (file);
        EXPECT_TRUE (orvalen::state::readBlock (block.getData(), block.getSize(), "Orvalen").has_value())
            << file.getFileName() << " is a state the plug-in saved, so it must be accepted";
        EXPECT_EQ (restoreAndCheck (*processor, block.getData(), block.getSize()), "") << file.getFileName();
    }
}

//==============================================================================
Values baselineWith (std::size_t index, float value)
{
    auto values = baseline;
    values[index] = value;
    return values;
}

struct Expectation
{
    Values values;
    bool refused; // the reader refuses the block, so the saved state stays byte for byte
};

// What each input restores onto the baseline: refused documents change nothing, and a value that is no
// number leaves its parameter where it was.
const std::map<std::string, Expectation>& expectations()
{
    static const std::map<std::string, Expectation> table {
        { "overread-utf8-lead-byte-at-end", { baseline, true } },
        { "overread-hex-reference-in-attribute", { baseline, true } },
        { "overread-hex-reference-in-text", { baseline, true } },
        { "hang-processing-instruction-then-text", { baselineWith (1, -30.0f), false } },
        { "hang-unterminated-after-processing-instruction", { baseline, true } },
        { "base64-size-minus-one", { baseline, false } },
        { "base64-size-two-billion", { baseline, false } },
        { "long-exponent", { baseline, false } },
        { "nan-registration", { baseline, false } },
        { "nan-mix", { baseline, false } },
        { "nan-fullorgan", { baseline, false } },
        { "duplicate-attribute", { baseline, true } },
    };
    return table;
}

TEST (StateRegressions, EachInputRestoresWhatItShouldAndPassesTheChecks)
{
    const auto processor = createPreparedProcessor();
    std::set<std::string> seen;
    for (const auto& file : filesIn (regressionFolder))
    {
        const auto name = file.getFileName().toStdString();
        SCOPED_TRACE (name);
        seen.insert (name);
        const auto found = expectations().find (name);
        ASSERT_NE (found, expectations().end()) << "no expectation for this input";

        const auto block = contentsOf (file);
        EXPECT_EQ (orvalen::state::readBlock (block.getData(), block.getSize(), "Orvalen").has_value(),
                   ! found->second.refused);
        EXPECT_EQ (restoreAndCheck (*processor, block.getData(), block.getSize()), "");

        setValues (*processor, baseline);
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        const auto values = readValues (*processor);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], found->second.values[i], 1.0e-5f) << "parameter " << i;
    }
    EXPECT_EQ (seen.size(), expectations().size()) << "an input named in the table is missing";
}

} // namespace
} // namespace orvalen::fuzz
