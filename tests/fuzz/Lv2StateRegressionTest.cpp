// Every StateString in the LV2 fuzz corpus and every input that once broke the LV2 state restore, run
// through the fuzz target's checks on the built Orvalen.lv2, so that a regression fails without the fuzzer.
#include "Lv2StateHarness.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvalen::fuzz
{
namespace
{

// A file's bytes in an allocation of exactly their size, as libFuzzer hands over its inputs, so that the
// sanitizers see any read past their end.
struct Input
{
    explicit Input (const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        size = block.getSize();
        bytes = std::make_unique<char[]> (size);
        std::copy_n (static_cast<const char*> (block.getData()), size, bytes.get());
    }

    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

std::vector<juce::File> filesIn (const char* folder)
{
    const auto found = juce::File (folder).findChildFiles (juce::File::findFiles, false);
    std::vector<juce::File> files (found.begin(), found.end());
    std::sort (files.begin(), files.end());
    return files;
}

class Lv2StateInputs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (plugin.error(), ""); }

    Lv2StatePlugin plugin { ORVALEN_LV2_BINARY };
};

TEST_F (Lv2StateInputs, EveryCorpusStateStringRestoresAndStoresItselfAgain)
{
    const auto files = filesIn (ORVALEN_LV2_FUZZ_CORPUS);
    ASSERT_FALSE (files.empty());
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const Input input (file);
        EXPECT_EQ (restoreAndCheck (plugin, input.bytes.get(), input.size), "");
        const auto stored = plugin.store();
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->bytes, std::string (input.bytes.get(), input.size).c_str() + std::string (1, '\0'));
    }
}

// Every input there is a damaged state, which must leave every value as it was.
TEST_F (Lv2StateInputs, EveryRegressionIsIgnoredAndPassesTheChecks)
{
    // Every value differs from its default here, so that a reset would show.
    const Input baseline (juce::File (ORVALEN_LV2_FUZZ_CORPUS).getChildFile ("changed-state-string"));
    ASSERT_NE (baseline.size, 0u);

    const auto files = filesIn (ORVALEN_LV2_FUZZ_REGRESSIONS);
    ASSERT_FALSE (files.empty());
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        plugin.restore (baseline.bytes.get(), baseline.size);
        const auto expected = plugin.store();
        ASSERT_TRUE (expected.has_value());

        const Input input (file);
        EXPECT_EQ (restoreAndCheck (plugin, input.bytes.get(), input.size), "");

        plugin.restore (baseline.bytes.get(), baseline.size);
        plugin.restore (input.bytes.get(), input.size);
        const auto stored = plugin.store();
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->bytes, expected->bytes) << "the input moved a value";
    }
}

} // namespace
} // namespace orvalen::fuzz
