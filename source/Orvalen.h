#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The pitch that a processor made by createPluginFilter() publishes for its window: the organ's frequency
// in Hz while its gate is open, otherwise 0. For the tests that build the processor into themselves.
const std::atomic<float>& orvalenTrackedFrequency (const juce::AudioProcessor& processor);
