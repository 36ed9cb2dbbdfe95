#pragma once

// The identity the tests hold the built product to, written here rather than taken from the build's own
// settings, so that a value that changes by mistake fails the tests instead of following along.
namespace orvalen::test
{

inline constexpr const char* expectedVersion = "1.0.0";
// Where VST3 hosts look for Orvalen's presets, under a VST3 folder (~/.vst3 or /usr/share/vst3).
inline constexpr const char* expectedPresetsSubfolder = "presets/TOLV/Orvalen";

} // namespace orvalen::test
