#pragma once

// The factory presets: every one a complete set of the six values, in the parameters' own units and in
// the order of the parameter table. The VST3 preset files, the LV2 presets, the app's Presets menu and
// orvalen-render's --preset are all made from this table.
#include "Parameters.h"

#include <array>

namespace orvalen::parameters
{

struct Preset
{
    const char* name;
    const char* fileName; // for files and URIs: the name in lower case, words joined by '-'
    std::array<float, numParameters> values;
};

// input dB, gate dB, registration, mix %, level dB, full organ. The levels are set so that the
// principals, the mixture and the full organ sound about equally loud on a clean guitar (within about
// 1.5 dB on orvalen-render's demo phrase), the flute a little softer; the brighter registrations add
// upper partials, so each is turned down a little against the one before.
inline constexpr std::array<Preset, 7> factoryPresets { {
    { "Soft flute", "soft-flute", { 6.0f, -55.0f, 0.0f, 100.0f, -10.0f, 0.0f } },
    { "Principal", "principal", { 6.0f, -55.0f, 0.35f, 100.0f, -7.0f, 0.0f } },
    { "Principal chorus", "principal-chorus", { 6.0f, -55.0f, 0.7f, 100.0f, -8.0f, 0.0f } },
    { "Bright mixture", "bright-mixture", { 6.0f, -55.0f, 1.0f, 100.0f, -9.0f, 0.0f } },
    { "Full organ", "full-organ", { 6.0f, -55.0f, 1.0f, 100.0f, -6.0f, 1.0f } },
    { "Organ under guitar", "organ-under-guitar", { 6.0f, -55.0f, 0.5f, 50.0f, -6.0f, 0.0f } },
    { "Single-coil gate", "single-coil-gate", { 6.0f, -42.0f, 0.65f, 100.0f, -6.0f, 0.0f } },
} };

} // namespace orvalen::parameters
