#pragma once

#include "InProcess.h"
#include "MessageLoop.h"
#include "SineInput.h"
#include "WindowImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <vector>

namespace orvalen::test
{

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

// Plays a sine through the processor's real audio path until it has published a pitch for 20 blocks
// in a row (so any glide has settled), for at most about four seconds; returns the published value,
// 0 if it never tracked.
inline float trackSine (juce::AudioProcessor& processor, double frequencyHz)
{
    const auto& tracked = orvalenTrackedFrequency (processor);
    int blocksTracked = 0;
    playSine (processor, frequencyHz, 400,
              [&]
              {
                  blocksTracked = tracked.load() > 0.0f ? blocksTracked + 1 : 0;
                  return blocksTracked >= 20;
              });
    return tracked.load();
}

} // namespace orvalen::test
