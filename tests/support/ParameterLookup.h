#pragma once

// The plug-in's parameters looked up by ID, in an in-process processor and in an instance loaded through
// JUCE's VST3 hosting.
#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalen::test
{

// The processor's own parameter with that ID; a missing one throws, which fails the test.
inline juce::RangedAudioParameter& findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return *ranged;
    throw std::runtime_error ("no parameter " + id.toStdString());
}

// The value in the parameter's own units, from the normalised value a host reads.
inline float plainValue (juce::AudioProcessor& processor, const juce::String& id)
{
    const auto& parameter = findParameter (processor, id);
    return parameter.convertFrom0to1 (parameter.getValue());
}

// Sets a value in the parameter's own units the way a host does, through its normalised value.
inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    auto& parameter = findParameter (processor, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

// A parameter of an instance loaded through JUCE's VST3 hosting, which knows it by its VST3 ID.
inline juce::AudioProcessorParameter& findHostedParameter (juce::AudioPluginInstance& plugin, std::string_view id)
{
    const auto hostId = juce::String (vst3ParameterId (id));
    for (auto* parameter : plugin.getParameters())
        if (const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == hostId)
                return *parameter;
    throw std::runtime_error ("no hosted parameter " + std::string (id));
}

} // namespace orvalen::test
