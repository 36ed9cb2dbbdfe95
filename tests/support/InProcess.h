#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// Test builds only: the pitch the processor publishes for its window (0 while the organ is gated off).
const std::atomic<float>& orvalenTrackedFrequency (const juce::AudioProcessor& processor);

namespace orvalen::test
{
// A processor made the way a host makes one, through the plug-in's factory function.
inline std::unique_ptr<juce::AudioProcessor> createOrvalen()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}
} // namespace orvalen::test
