#pragma once

#include <array>

namespace orvalen::lv2test
{

// The plug-in's six parameters as every format presents them: ID, display name, range and default
// in their own units, and whether it is a two-state switch.
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool toggle;
};

inline constexpr std::array<ParameterInfo, 6> parameters { {
    { "input", "Input (dB)", -12.0f, 30.0f, 6.0f, false },
    { "gate", "Gate (dB)", -80.0f, -20.0f, -55.0f, false },
    { "registration", "Registration", 0.0f, 1.0f, 0.65f, false },
    { "mix", "Mix (%)", 0.0f, 100.0f, 100.0f, false },
    { "level", "Level (dB)", -36.0f, 6.0f, -6.0f, false },
    { "fullorgan", "Full organ", 0.0f, 1.0f, 0.0f, true },
} };

} // namespace orvalen::lv2test
