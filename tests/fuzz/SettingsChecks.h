#pragma once

#include <cstddef>
#include <string>

namespace orvalen::fuzz
{

// Reads the bytes as the app reads its settings file and checks what must hold for any file: every value
// it hands on survives JUCE's XML parser, which the standalone holder runs on the audio setup; what the
// app would then save is read back with the same settings under the same names, once JUCE's writer has
// settled their form, and saving those again changes nothing. Returns what failed, or an empty string.
std::string readSettingsAndCheck (const void* data, std::size_t size);

} // namespace orvalen::fuzz
