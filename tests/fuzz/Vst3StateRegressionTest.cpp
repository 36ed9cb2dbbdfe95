// Every committed VST3 component state and every input that once broke the wrapper's restore, through
// the fuzz target's checks on the built module, so that a regression fails without the fuzzer.
#include "FuzzInputs.h"
#include "Vst3StateChecks.h"

#include <gtest/gtest.h>

namespace
{

TEST (Vst3StateRegressions, EverySavedStateAndPastFindingPassesTheFuzzTargetsChecks)
{
    orvalen::fuzz::LoadedComponent component { ORVALEN_VST3_MODULE };
    const auto baseline = orvalen::fuzz::readInput (ORVALEN_VST3_BASELINE);
    for (const auto* folder : { ORVALEN_VST3_STATES, ORVALEN_VST3_REGRESSIONS })
        for (const auto& input : orvalen::fuzz::inputsIn (folder))
            EXPECT_EQ (orvalen::fuzz::restoreAndCheck (component, baseline.view(), input.view()), "") << input.name;
}

} // namespace
