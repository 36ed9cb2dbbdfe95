/*
 * Puts a processor through a state restore and judges the outcome by its parameters, its saved
 * bytes and a block of audio. restoreAndCheck() sets the baseline, saves, restores the input and
 * returns at the first check that fails. The helpers address parameters by position, so the order
 * of Values must match the order of the processor's parameters. Callers may reuse one processor,
 * as the baseline puts the parameters back before each input.
 */
#include "StateChecks.h"

#include "StateReader.h"

#include <cmath>

namespace orvalen::fuzz
{

namespace
{
juce::MemoryBlock saved (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

juce::RangedAudioParameter& ranged (juce::AudioProcessor& processor, std::size_t index)
{
    // A cast to a reference throws std::bad_cast when the parameter is of another type, where a
    // pointer would be null.
    return dynamic_cast<juce::RangedAudioParameter&> (*processor.getParameters()[static_cast<int> (index)]);
}

std::string checkParameters (juce::AudioProcessor& processor)
{
    for (std::size_t i = 0; i < baseline.size(); ++i)
    {
        auto& parameter = ranged (processor, i);
        const auto normalised = parameter.getValue();
        const auto raw = parameter.convertFrom0to1 (normalised);
        const auto& range = parameter.getNormalisableRange();
        const auto id = parameter.getParameterID().toStdString();
        // NaN is neither below 0 nor above 1, so only isfinite() catches it.
        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            return id + " has the normalised value " + std::to_string (normalised);
        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            return id + " has the value " + std::to_string (raw);
        // A switch at 0.1 would pass the range checks above, hence the exact comparison.
        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr && normalised != 0.0f && normalised != 1.0f)
            return id + " is a switch but reads " + std::to_string (normalised);
    }
    return {};
}

std::string checkAudio (juce::AudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // A 220 Hz sine at half of full scale: 220 * 512 / 48000 gives about 2.3 periods in the
        // block. Rate and length match what createPreparedProcessor() prepares for.
        const auto sample =
            0.5f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * static_cast<float> (i) / 48000.0f);
        buffer.setSample (0, i, sample);
        buffer.setSample (1, i, sample);
    }
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return "audio sample " + std::to_string (i) + " of channel " + std::to_string (channel) +
                       " is not finite";
    return {};
}
} // namespace

std::unique_ptr<juce::AudioProcessor> createPreparedProcessor()
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 512);
    return processor;
}

void setValues (juce::AudioProcessor& processor, const Values& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        auto& parameter = ranged (processor, i);
        // The setter takes the normalised 0 to 1 value, while Values holds raw units; readValues()
        // converts the other way.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (values[i]));
    }
}

Values readValues (juce::AudioProcessor& processor)
{
    Values values {};
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        auto& parameter = ranged (processor, i);
        values[i] = parameter.convertFrom0to1 (parameter.getValue());
    }
    return values;
}

std::string restoreAndCheck (juce::AudioProcessor& processor, const void* data, std::size_t size)
{
    setValues (processor, baseline);
    // Saved after the baseline is set, so that it is the reference for a refused block.
    const auto before = saved (processor);
    // The reader is asked directly, because setStateInformation() returns nothing that tells
    // whether it took the block.
    const auto accepted = orvalen::state::readBlock (data, size, "Orvalen").has_value();

    processor.setStateInformation (data, static_cast<int> (size));
    if (auto failure = checkParameters (processor); ! failure.empty())
        return failure;

    const auto after = saved (processor);
    if (! accepted && after != before)
        return "a block the reader refuses changed the saved state";

    if (accepted)
    {
        // Read before the reload below, which overwrites the parameters. The exact float
        // comparison is sound since checkParameters() has already ruled out NaN, which would
        // differ from itself.
        const auto restored = readValues (processor);
        restore (processor, after);
        if (readValues (processor) != restored)
            return "restoring the saved state moved a parameter";
        if (saved (processor) != after)
            return "the saved state changed after a save and reload";
    }

    return checkAudio (processor);
}

} // namespace orvalen::fuzz
