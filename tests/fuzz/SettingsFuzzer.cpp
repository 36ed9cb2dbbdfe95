// libFuzzer target: every input is read as the app reads its settings file, and the checks shared with
// the unit tests must hold afterwards.
#include "SettingsChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry point, which it declares nowhere.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto failure = orvalen::fuzz::readSettingsAndCheck (data, size); ! failure.empty())
    {
        std::fprintf (stderr, "settings check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
