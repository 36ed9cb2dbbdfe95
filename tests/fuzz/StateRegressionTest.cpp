// Every block in the fuzz corpus and every input that once broke a restore, run through the same checks
// as the fuzz target, so that a regression fails without the fuzzer.
#include "FuzzInputs.h"
#include "StateChecks.h"

#include "StateReader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvalen::fuzz
{
namespace
{

TEST (StateCorpus, EveryBlockPassesTheFuzzTargetsChecks)
{
    const auto processor = createPreparedProcessor();
    for (const auto& input : inputsIn (ORVALEN_FUZZ_CORPUS))
    {
        EXPECT_TRUE (orvalen::state::readBlock (input.data(), input.size, "Orvalen").has_value())
            << input.name << " is a state the plug-in saved, so it must be accepted";
        EXPECT_EQ (restoreAndCheck (*processor, input.data(), input.size), "") << input.name;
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
    const auto inputs = inputsIn (ORVALEN_FUZZ_REGRESSIONS);
    expectOneEntryPerInput (inputs, expectations());
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.name);
        const auto found = expectations().find (input.name);
        ASSERT_NE (found, expectations().end());

        EXPECT_EQ (orvalen::state::readBlock (input.data(), input.size, "Orvalen").has_value(),
                   ! found->second.refused);
        EXPECT_EQ (restoreAndCheck (*processor, input.data(), input.size), "");

        setValues (*processor, baseline);
        processor->setStateInformation (input.data(), static_cast<int> (input.size));
        const auto values = readValues (*processor);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], found->second.values[i], 1.0e-5f) << "parameter " << i;
    }
}

} // namespace
} // namespace orvalen::fuzz
