#pragma once

#include "dsp/PitchDetector.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The pitch that a processor made by createPluginFilter() publishes for its window: the organ's frequency
// in Hz while its gate is open, otherwise 0. For the tests that build the processor into themselves.
const std::atomic<float>& orvalenTrackedFrequency (const juce::AudioProcessor& processor);

// Chooses how a processor made by createPluginFilter() tracks pitch: the standard analysis, which it
// starts with and which the plug-ins always use, or the quicker one that the app and the renderer offer.
// The choice is not a parameter and not part of the saved state. Safe from any thread while audio runs:
// the next processBlock takes it up.
void orvalenSetTrackingMode (juce::AudioProcessor& processor, orvalen::PitchDetector::Mode mode);
