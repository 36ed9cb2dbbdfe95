#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

struct Pipe
{
    int x, top;
};

// Nine pipes on a 12-pixel pitch, 30 + 8 × (4 − |i − 4|) tall, all standing on y 93.
inline std::vector<Pipe> pipes()
{
    std::vector<Pipe> result;
    for (int i = 0; i < 9; ++i)
        result.push_back ({ 555 + 12 * i, 93 - (30 + 8 * (4 - std::abs (i - 4))) });
    return result;
}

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
