#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orvalen::host
{

// Loads a VST3 bundle the way a DAW does, through JUCE's VST3 hosting. Must run on the message
// thread (a JUCE GUI initialiser must be alive). Returns null and sets errorMessage on failure.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& errorMessage);

// Describes the first plug-in class of a bundle; false and errorMessage set when there is none.
bool describePlugin (const juce::File& bundle, juce::PluginDescription& description, juce::String& errorMessage);

// Sets the main buses to the given channel counts; false when the plug-in refuses the layout.
bool setMainLayout (juce::AudioProcessor& plugin, int inputChannels, int outputChannels);

} // namespace orvalen::host
