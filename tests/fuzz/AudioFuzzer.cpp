// libFuzzer target: every input is an audio file handed to the renderer's reader, whose first second is
// rendered through the processor; the sanitizers and libFuzzer's time and memory limits judge the rest.
#include "AudioChecks.h"
#include "InProcess.h"

#include <cstdio>
#include <cstdlib>

// libFuzzer's entry point, which it declares nowhere.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: libFuzzer ends with exit().
    static auto& processor = *orvalen::test::createOrvalen().release();

    if (const auto outcome = orvalen::fuzz::renderFirstSecond (processor, data, size); ! outcome.failure.empty())
    {
        std::fprintf (stderr, "audio check failed: %s\n", outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
