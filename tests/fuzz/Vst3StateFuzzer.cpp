// libFuzzer target: the built VST3 module, loaded in-process as a host loads it, gets every input as a
// component state through IComponent::setState, and the checks shared with the unit tests must hold
// afterwards. One component serves the whole run, as one instance serves a host's session.
#include "Vst3StateChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
struct Harness
{
    orvalen::fuzz::LoadedComponent component { ORVALEN_VST3_MODULE };
    const std::string baseline = []
    {
        std::ifstream file (ORVALEN_VST3_BASELINE, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (file), {});
    }();
};

// Made once and never destroyed: libFuzzer ends with exit(), and the module stays loaded until then.
Harness* harness = nullptr;
} // namespace

// libFuzzer's entry points, which it declares nowhere.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// The module is loaded before the first input, so that libFuzzer counts its coverage from the start.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = std::make_unique<Harness>().release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    if (const auto failure = orvalen::fuzz::restoreAndCheck (harness->component, harness->baseline, input);
        ! failure.empty())
    {
        std::fprintf (stderr, "VST3 state check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
