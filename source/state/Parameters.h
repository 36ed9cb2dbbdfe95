#pragma once

// The plug-in's six parameters, in host index order: what the parameter layout, the window's captions,
// orvalen-render's --set and the factory presets are built from. Saved states and hosts' automation know
// the parameters by these IDs, so none of them may ever change. No framework, so that the build-time
// tools and the renderer read exactly these facts.
#include <array>
#include <cstddef>

namespace orvalen::parameters
{

struct Parameter
{
    const char* id;
    const char* name; // the display name, with the unit in parentheses; also the window's caption
    float minimum;
    float maximum;
    float step; // 0 for the switch, whose two states are its minimum and maximum
    float defaultValue;
    const char* unit; // as typed after a value ("dB", "%"), empty for none
    bool isSwitch;
};

enum Index : std::size_t
{
    inputIndex,
    gateIndex,
    registrationIndex,
    mixIndex,
    levelIndex,
    fullOrganIndex,
    numParameters
};

inline constexpr std::array<Parameter, numParameters> table { {
    { "input", "Input (dB)", -12.0f, 30.0f, 0.01f, 6.0f, "dB", false },
    { "gate", "Gate (dB)", -80.0f, -20.0f, 0.01f, -55.0f, "dB", false },
    { "registration", "Registration", 0.0f, 1.0f, 0.01f, 0.65f, "", false },
    { "mix", "Mix (%)", 0.0f, 100.0f, 0.01f, 100.0f, "%", false },
    { "level", "Level (dB)", -36.0f, 6.0f, 0.01f, -6.0f, "dB", false },
    { "fullorgan", "Full organ", 0.0f, 1.0f, 0.0f, 0.0f, "", true },
} };

// The switch comes last, so the knobs are the first five.
static_assert (table[fullOrganIndex].isSwitch && fullOrganIndex == numParameters - 1);

} // namespace orvalen::parameters
