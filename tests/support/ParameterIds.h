#pragma once

// The plug-in's parameter IDs and the VST3 IDs hosts know them by, without any framework.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvalen::test
{

// The plug-in's parameters in host index order (the wrapper's bypass follows them), as every format
// presents them: ID, display name, range and default in their own units, and whether it is a two-state
// switch.
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool isSwitch;
};

inline constexpr std::array<ParameterInfo, 6> parameterTable { {
    { "input", "Input (dB)", -12.0f, 30.0f, 6.0f, false },
    { "gate", "Gate (dB)", -80.0f, -20.0f, -55.0f, false },
    { "registration", "Registration", 0.0f, 1.0f, 0.65f, false },
    { "mix", "Mix (%)", 0.0f, 100.0f, 100.0f, false },
    { "level", "Level (dB)", -36.0f, 6.0f, -6.0f, false },
    { "fullorgan", "Full organ", 0.0f, 1.0f, 0.0f, true },
} };

inline constexpr std::array<const char*, parameterTable.size()> parameterIds = []
{
    std::array<const char*, parameterTable.size()> ids {};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();

// The default of the parameter with that ID, in its own units; an unknown ID is no constant, so it does not
// compile where one is needed.
inline constexpr float defaultValueOf (std::string_view id)
{
    for (const auto& parameter : parameterTable)
        if (id == parameter.id)
            return parameter.defaultValue;
    throw "no parameter with that ID";
}

// Every parameter's default in its own units, in host order.
inline constexpr std::array<float, parameterTable.size()> defaultValues = []
{
    std::array<float, parameterTable.size()> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = parameterTable[i].defaultValue;
    return values;
}();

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
