#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

// What the plug-in window paints, and pixel checks on pictures of it, shared by the snapshot tests
// and the test of the real window on the X display.
namespace orvalen::test
{

constexpr juce::uint32 windowBackground = 0xff241f31;
constexpr juce::uint32 captionColour = 0xffe6e1d6;
constexpr juce::uint32 statusTextColour = captionColour;
constexpr juce::uint32 pipeLight = 0xffe8e2d8;
constexpr juce::uint32 pipeDark = 0xff736980;
constexpr juce::uint32 pipeMouth = 0xff30293b;
const juce::Rectangle<int> statusArea { 390, 103, 280, 25 };

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

inline int countDifferences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

} // namespace orvalen::test
