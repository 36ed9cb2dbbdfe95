// GoogleTest entry point for tests that need JUCE's message manager (parameters, editors, hosting).
//
// ORVALEN_TEST_INSTRUCTION_SET=plain or sse2 in the environment runs the DSP's vector code in this process
// on that narrower instruction set instead of the widest the processor offers.
#include "InstructionSet.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (const char* const set = std::getenv ("ORVALEN_TEST_INSTRUCTION_SET"))
    {
        if (std::strcmp (set, "plain") == 0)
            orvalen::limitInstructionSet (orvalen::InstructionSet::plain);
        else if (std::strcmp (set, "sse2") == 0)
            orvalen::limitInstructionSet (orvalen::InstructionSet::sse2);
        else
        {
            std::fprintf (stderr, "ORVALEN_TEST_INSTRUCTION_SET must be plain or sse2, not '%s'\n", set);
            return 1;
        }
    }

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
