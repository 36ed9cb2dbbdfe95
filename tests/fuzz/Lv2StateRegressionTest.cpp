// Every StateString in the LV2 fuzz corpus and every input that once broke the LV2 state restore, run
// through the fuzz target's checks on the built Orvalen.lv2, so that a regression fails without the fuzzer.
#include "FuzzInputs.h"
#include "Lv2StateHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalen::fuzz
{
namespace
{

class Lv2StateInputs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (plugin.error(), ""); }

    Lv2StatePlugin plugin { ORVALEN_LV2_BINARY };
};

TEST_F (Lv2StateInputs, EveryCorpusStateStringRestoresAndStoresItselfAgain)
{
    for (const auto& input : inputsIn (ORVALEN_LV2_FUZZ_CORPUS))
    {
        SCOPED_TRACE (input.name);
        EXPECT_EQ (restoreAndCheck (plugin, input.data(), input.size), "");
        const auto stored = plugin.store();
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->bytes, std::string (input.view()).c_str() + std::string (1, '\0'));
    }
}

// Every input there is a damaged state, which must leave every value as it was.
TEST_F (Lv2StateInputs, EveryRegressionIsIgnoredAndPassesTheChecks)
{
    // Every value differs from its default here, so that a reset would show.
    const auto baseline = readInput (std::filesystem::path (ORVALEN_LV2_FUZZ_CORPUS) / "changed-state-string");
    ASSERT_NE (baseline.size, 0u);

    for (const auto& input : inputsIn (ORVALEN_LV2_FUZZ_REGRESSIONS))
    {
        SCOPED_TRACE (input.name);
        plugin.restore (baseline.data(), baseline.size);
        const auto expected = plugin.store();
        ASSERT_TRUE (expected.has_value());

        EXPECT_EQ (restoreAndCheck (plugin, input.data(), input.size), "");

        plugin.restore (baseline.data(), baseline.size);
        plugin.restore (input.data(), input.size);
        const auto stored = plugin.store();
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->bytes, expected->bytes) << "the input moved a value";
    }
}

} // namespace
} // namespace orvalen::fuzz
