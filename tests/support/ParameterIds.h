#pragma once

// The plug-in's parameter IDs and the VST3 IDs hosts know them by, without any framework.
#include <array>
#include <cstdint>
#include <string_view>

namespace orvalen::test
{

// Host index order of the plug-in's own parameters; the wrapper's bypass follows them.
inline constexpr std::array<const char*, 6> parameterIds {
    "input", "gate", "registration", "mix", "level", "fullorgan"
};

// The VST3 parameter ID hosts store automation against: h = 31h + c over the string ID, wrapping at
// 32 bits, with bit 31 cleared. Written out here rather than borrowed from JUCE so a change in the
// wrapper's hashing shows up as a failure.
inline constexpr std::uint32_t vst3ParameterId (std::string_view id)
{
    std::uint32_t hash = 0;
    for (const auto c : id)
        hash = 31u * hash + static_cast<unsigned char> (c);
    return hash & 0x7fffffffu;
}

// ((109 * 31) + 105) * 31 + 120; "registration" wraps past 2^31, so its high bit is cleared.
static_assert (vst3ParameterId ("mix") == 108124u);
static_assert (vst3ParameterId ("registration") == 797173945u);

} // namespace orvalen::test
