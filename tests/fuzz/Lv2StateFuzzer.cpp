// libFuzzer target: every input is handed to the built Orvalen.lv2's restore() as its StateString, as a
// host hands over what a session or preset holds, and the checks of Lv2StateHarness must hold afterwards.
#include "Lv2StateHarness.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// One instance for the whole run, made once and never destroyed: libFuzzer ends with exit(), while the
// plug-in's message thread may still run.
orvalen::fuzz::Lv2StatePlugin* plugin = nullptr;
} // namespace

// libFuzzer's entry points, which it declares nowhere.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// The binary is loaded before fuzzing starts, so that libFuzzer counts its coverage from the first input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin = std::make_unique<orvalen::fuzz::Lv2StatePlugin> (ORVALEN_LV2_BINARY).release();
    if (! plugin->error().empty())
    {
        std::fprintf (stderr, "%s\n", plugin->error().c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto failure = orvalen::fuzz::restoreAndCheck (*plugin, data, size); ! failure.empty())
    {
        std::fprintf (stderr, "LV2 state check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
