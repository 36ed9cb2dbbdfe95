#pragma once

// What the audio fuzz target and its unit tests do with an input: read it with the renderer's reader, as
// the renderer's decoder does, and render its first second through the processor.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>

namespace orvalen::fuzz
{

struct AudioOutcome
{
    bool opened = false;
    std::int64_t framesRendered = 0;
    // Empty unless the reader broke its promises (more frames than asked for, facts that change).
    std::string failure;
};

AudioOutcome renderFirstSecond (juce::AudioProcessor& processor, const std::uint8_t* data, std::size_t size);

} // namespace orvalen::fuzz
