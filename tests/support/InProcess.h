#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's only entry point, defined in the plug-in's source file.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace orvalen::test
{
inline std::unique_ptr<juce::AudioProcessor> createOrvalen()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}
} // namespace orvalen::test

#include <atomic>

// Test builds only: the pitch the processor publishes for its window (0 while the organ is gated off).
const std::atomic<float>& orvalenTrackedFrequency (const juce::AudioProcessor& processor);
