#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <string>

namespace orvalen::fuzz
{

// Raw values in the parameters' own units, in host order.
using Values = std::array<float, 6>;

// Values set before every restore: each differs from its default, so that a block which changes nothing
// can be told from one that resets the parameters.
inline constexpr Values baseline { 12.5f, -40.0f, 0.3f, 55.0f, -12.0f, 1.0f };

// A stereo processor at 48 kHz, as a host would make and prepare it.
std::unique_ptr<juce::AudioProcessor> createPreparedProcessor();

void setValues (juce::AudioProcessor& processor, const Values& values);
Values readValues (juce::AudioProcessor& processor);

// Sets the baseline, restores the block and checks what a state from outside may and may not do: every
// parameter finite, within its range and (for the switch) exactly 0 or 1; a block the reader refuses
// leaves the saved state byte for byte as it was; an accepted block saves a state that restores to the
// same values and saves the same bytes again; a block of audio afterwards comes out finite. Returns
// what failed, or an empty string.
std::string restoreAndCheck (juce::AudioProcessor& processor, const void* data, std::size_t size);

} // namespace orvalen::fuzz
