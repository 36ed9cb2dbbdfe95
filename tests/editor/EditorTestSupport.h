#pragma once

#include "InProcess.h"
#include "WindowImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace juce::detail
{
// One step of JUCE's own Linux dispatch loop. The plug-in's JUCE is built without modal loops, so
// runDispatchLoopUntil does not exist in this binary; this is the step it would repeat.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace orvalen::test
{

// Runs the message loop until done() holds or the time runs out; returns done().
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

template <typename ComponentType>
std::vector<ComponentType*> childrenOfType (juce::Component& parent)
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.push_back (typed);
    return found;
}

inline juce::Image renderWithSoftwareRenderer (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Feeds a sine through the processor's real audio path until it has published a pitch for a while
// (so any glide has settled); returns the published value, 0 if it never tracked.
inline float trackSine (juce::AudioProcessor& processor, double frequencyHz)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int maxBlocks = 400; // about four seconds of audio
    constexpr int settleBlocks = 20;

    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto& tracked = orvalenTrackedFrequency (processor);
    const auto increment = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    double phase = 0.0;
    int blocksTracked = 0;

    for (int block = 0; block < maxBlocks && blocksTracked < settleBlocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = static_cast<float> (0.3 * std::sin (phase));
            phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        processor.processBlock (buffer, midi);
        blocksTracked = tracked.load() > 0.0f ? blocksTracked + 1 : 0;
    }
    return tracked.load();
}

} // namespace orvalen::test
