// The app's icon, drawn by JUCE's SVG reader at the size a desktop's menu shows it: the window's
// background with its five pipes standing apart, each with its mouth.
#include "WindowImage.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{

using orvalen::test::channelDistance;

constexpr int size = 48;

juce::Image drawIcon()
{
    const auto svg = juce::parseXML (juce::File (ORVALEN_TEST_ICON));
    juce::Image image (juce::Image::ARGB, size, size, true);
    if (svg == nullptr)
        return image;
    const auto drawable = juce::Drawable::createFromSVG (*svg);
    if (drawable == nullptr)
        return image;
    // Scaled by its view box, as a desktop draws it.
    const auto viewBox = juce::StringArray::fromTokens (svg->getStringAttribute ("viewBox"), false);
    if (viewBox.size() != 4 || viewBox[2] != viewBox[3])
        return image;
    juce::Graphics g (image);
    drawable->draw (g, 1.0f, juce::AffineTransform::scale (static_cast<float> (size) / viewBox[2].getFloatValue()));
    return image;
}

// At least as light as the pipes' shaded side.
bool onPipe (juce::Colour pixel)
{
    const auto background = juce::Colour (orvalen::test::windowBackground);
    return pixel.getAlpha() == 255 && channelDistance (pixel, background) >
                                          channelDistance (juce::Colour (orvalen::test::pipeDark), background) / 2;
}

// The stretches of row `y` on a pipe, as [start, end) columns.
std::vector<std::pair<int, int>> pipesAcross (const juce::Image& image, int y)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        if (! onPipe (image.getPixelAt (x, y)))
            continue;
        if (runs.empty() || runs.back().second != x)
            runs.push_back ({ x, x + 1 });
        else
            runs.back().second = x + 1;
    }
    return runs;
}

TEST (Icon, ShowsFivePipesApartOnTheWindowsBackgroundAt48Pixels)
{
    const auto image = drawIcon();
    const auto background = juce::Colour (orvalen::test::windowBackground);

    // Above the pipes, the window's background; the rounded corners stay clear.
    EXPECT_LE (channelDistance (image.getPixelAt (size / 2, 5), background), 8);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    // Across the pipes' bodies, below their mouths: five pipes, each at least three pixels wide, with the
    // background between them.
    constexpr int bodyRow = 38;
    const auto bodies = pipesAcross (image, bodyRow);
    ASSERT_EQ (bodies.size(), 5u);
    for (const auto& [start, end] : bodies)
        EXPECT_GE (end - start, 3) << start;

    // Through their mouths: each pipe shows the dark mouth in its middle.
    constexpr int mouthRow = 33;
    for (const auto& [start, end] : bodies)
    {
        const auto middle = image.getPixelAt ((start + end) / 2, mouthRow);
        EXPECT_LT (channelDistance (middle, juce::Colour (orvalen::test::pipeMouth)),
                   channelDistance (middle, juce::Colour (orvalen::test::pipeLight)))
            << "no mouth on the pipe at " << start;
    }

    // The middle pipe stands tallest, its neighbours step down on both sides.
    std::vector<int> tops;
    for (const auto& [start, end] : bodies)
    {
        const auto x = (start + end) / 2;
        auto top = mouthRow - 3;
        while (top > 0 && onPipe (image.getPixelAt (x, top - 1)))
            --top;
        tops.push_back (top);
    }
    EXPECT_LT (tops[2], tops[1]);
    EXPECT_LT (tops[1], tops[0]);
    EXPECT_EQ (tops[1], tops[3]);
    EXPECT_EQ (tops[0], tops[4]);
}

} // namespace
