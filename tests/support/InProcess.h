#pragma once

#include "Orvalen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orvalen::test
{
// A processor made the way a host makes one, through the plug-in's factory function.
inline std::unique_ptr<juce::AudioProcessor> createOrvalen()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}
} // namespace orvalen::test
