// libFuzzer target: every input is handed to setStateInformation as a host would hand over a saved
// project, and the checks shared with the unit tests must hold afterwards.
#include "StateChecks.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
struct Harness
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::unique_ptr<juce::AudioProcessor> processor = orvalen::fuzz::createPreparedProcessor();
};
} // namespace

// libFuzzer's entry point, which it declares nowhere.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: libFuzzer ends with exit(), and JUCE's shutdown lists are statics
    // created after this one, so they would already be gone when its destructor needed them.
    static auto& harness = *std::make_unique<Harness>().release();

    if (const auto failure = orvalen::fuzz::restoreAndCheck (*harness.processor, data, size); ! failure.empty())
    {
        std::fprintf (stderr, "state check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
