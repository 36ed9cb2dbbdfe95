// The painted window, from snapshots made with JUCE's software renderer.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

namespace
{

using namespace orvalen::test;

// An exact match: a pixel only slightly tinted by antialiasing already counts as ink.
bool isBackground (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y) == juce::Colour (windowBackground);
}

// Columns of the first and last pixel that is not background inside the region, if any.
std::optional<juce::Range<int>> inkColumns (const juce::Image& image, juce::Rectangle<int> region)
{
    std::optional<juce::Range<int>> columns;
    for (int x = region.getX(); x < region.getRight(); ++x)
        for (int y = region.getY(); y < region.getBottom(); ++y)
            if (! isBackground (image, x, y))
            {
                // The range starts as (x, x) and getUnionWith stretches it to x itself, so its end
                // is the last ink column and not one past it: ink in columns 30 to 40 gives start
                // 30 and end 40.
                columns = columns ? columns->getUnionWith (x) : juce::Range<int> (x, x);
                // One inked pixel is enough for a column, so the rest of it can be skipped.
                break;
            }
    // Stays empty when the region is bare background, which callers use as the test for "nothing
    // drawn".
    return columns;
}

// One line of text the window shows.
struct TextItem
{
    // Used only in failure messages; it has no part in the drawing.
    const char* what;
    juce::String text;
    float fontHeight;
    int fontStyle;
    juce::uint32 colour;
    // In window coordinates. It is both the box the text is laid out in and the region that is
    // compared.
    juce::Rectangle<int> area;
    juce::Justification justification;
};

// The item as the window should show it on a bare background, drawn independently of the editor.
juce::Image referenceText (const TextItem& item)
{
    // As large as the window, so both images share coordinates and can be compared pixel by pixel.
    // The software image type matches the one the editor is rendered into, which exact comparison
    // depends on.
    juce::Image image (juce::Image::ARGB, 700, 300, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (windowBackground));
    g.setColour (juce::Colour (item.colour));
    g.setFont (juce::FontOptions (item.fontHeight, item.fontStyle));
    // The last argument shortens text that is too wide with an ellipsis; it affects the pixels, so
    // it belongs to the expected look.
    g.drawText (item.text, item.area, item.justification, true);
    return image;
}

// Fixes the look of the status line in one place, so tests need to supply only its text.
juce::Image referenceStatusLine (const juce::String& text)
{
    return referenceText ({ "status line", text, 14.0f, juce::Font::plain, orvalen::test::statusTextColour, statusArea,
                            juce::Justification::centredRight });
}

// Every fixed text of the window; the areas touch neither each other, the pipes nor the status line.
// The captions sit under the knobs, 25 + 132 × i across.
std::vector<TextItem> fixedTexts()
{
    using J = juce::Justification;
    constexpr auto bold = juce::Font::bold, plain = juce::Font::plain;
    constexpr juce::uint32 title = 0xffeee1bd, caption = orvalen::test::captionColour, footer = 0xffd2d8d1;
    return {
        { "title", "Orvalen", 30.0f, bold, title, { 26, 16, 470, 42 }, J::centredLeft },
        { "subtitle",
          "Guitar pipe organ / Single-note lines",
          16.0f,
          plain,
          title,
          { 28, 61, 500, 25 },
          J::centredLeft },
        { "caption", "Input (dB)", 14.0f, plain, caption, { 25, 235, 122, 23 }, J::centred },
        { "caption", "Gate (dB)", 14.0f, plain, caption, { 157, 235, 122, 23 }, J::centred },
        { "caption", "Registration", 14.0f, plain, caption, { 289, 235, 122, 23 }, J::centred },
        { "caption", "Mix (%)", 14.0f, plain, caption, { 421, 235, 122, 23 }, J::centred },
        { "caption", "Level (dB)", 14.0f, plain, caption, { 553, 235, 122, 23 }, J::centred },
        { "footer",
          "Clean single-note guitar input / Mix blends organ and guitar.",
          14.0f,
          plain,
          footer,
          { 26, 268, 650, 20 },
          J::centredLeft },
    };
}

// Fixed notation with one decimal and a point, whatever the global locale.
juce::String oneDecimal (float value)
{
    std::ostringstream stream;
    // A new stream starts with the global locale, so this has to come before the number is
    // written. The value is rounded, not cut: 219.96 gives "220.0".
    stream.imbue (std::locale::classic());
    stream.setf (std::ios::fixed);
    stream.precision (1);
    stream << static_cast<double> (value);
    return stream.str();
}

// A little margin around the status area, where both images must show bare background.
const juce::Rectangle<int> statusRegion = statusArea.expanded (2);

// Each test gets its own processor and editor, so a pitch published in one does not show in
// another's picture. The processor is declared first and so outlives the editor.
class EditorPainting : public ::testing::Test
{
protected:
    // Draws the editor together with its child controls, unlike a direct call of its paint method.
    juce::Image render() { return renderWithSoftwareRenderer (*editor); }

    std::unique_ptr<juce::AudioProcessor> processor = orvalen::test::createOrvalen();
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor->createEditor() };
};

TEST_F (EditorPainting, BackgroundFillsTheEmptySpots)
{
    const auto image = render();
    // Points clear of texts, pipes and controls, spread over the window so that a partly filled
    // background is noticed.
    const juce::Point<int> emptySpots[] { { 3, 3 },     { 690, 10 }, { 540, 20 }, { 350, 100 },
                                          { 690, 150 }, { 10, 200 }, { 690, 295 } };
    for (const auto spot : emptySpots)
        EXPECT_EQ (image.getPixelAt (spot.x, spot.y), juce::Colour (windowBackground)) << "at " << spot.toString();
}

TEST_F (EditorPainting, PipesAreShadedLightOnTheLeftToDarkOnTheRight)
{
    const auto image = render();
    for (const auto pipe : pipes())
    {
        const auto y = pipe.top + 6; // below the rounded corners, above the mouth
        const auto left = image.getPixelAt (pipe.x, y);
        const auto right = image.getPixelAt (pipe.x + 8, y);
        EXPECT_LE (channelDistance (left, juce::Colour (pipeLight)), 16)
            << "pipe at " << pipe.x << ": " << left.toString();
        EXPECT_LE (channelDistance (right, juce::Colour (pipeDark)), 16)
            << "pipe at " << pipe.x << ": " << right.toString();

        // Equal neighbours are allowed, so the gradient may have flat steps but must not get
        // brighter towards the right.
        for (int x = pipe.x + 1; x <= pipe.x + 8; ++x)
            EXPECT_LE (image.getPixelAt (x, y).getPerceivedBrightness(),
                       image.getPixelAt (x - 1, y).getPerceivedBrightness())
                << "pipe at " << pipe.x << " brightens at x " << x;
        // The columns next to the pipe, x - 1 and x + 10, must be bare. Column x + 9 is left
        // unchecked in this test.
        EXPECT_TRUE (isBackground (image, pipe.x - 1, y)) << "pipe at " << pipe.x;
        EXPECT_TRUE (isBackground (image, pipe.x + 10, y)) << "pipe at " << pipe.x;
    }
}

TEST_F (EditorPainting, EveryPipeHasItsMouthAtTheSameHeight)
{
    const auto image = render();
    for (const auto pipe : pipes())
    {
        // The mouth is 5 wide and 4 high: columns x + 2 to x + 6, rows 81 to 84, in the exact
        // colour. The rows do not depend on pipe.top, which is what makes the heights equal.
        for (int y = 81; y < 85; ++y)
            for (int x = pipe.x + 2; x < pipe.x + 7; ++x)
                EXPECT_EQ (image.getPixelAt (x, y), juce::Colour (pipeMouth)) << "at " << x << ", " << y;

        // One point just outside each side of that rectangle: left, right, above and below.
        const juce::Point<int> around[] {
            { pipe.x + 1, 82 }, { pipe.x + 7, 82 }, { pipe.x + 4, 80 }, { pipe.x + 4, 85 }
        };
        for (const auto p : around)
            EXPECT_GT (channelDistance (image.getPixelAt (p.x, p.y), juce::Colour (pipeMouth)), 40)
                << "mouth spills to " << p.toString();
    }
}

TEST_F (EditorPainting, PipesRiseToTheCentreAndStandOnOneLine)
{
    const auto image = render();
    for (const auto pipe : pipes())
    {
        // A column near the middle of the pipe, away from the rounded corners, so the first ink
        // found is the true top.
        const auto column = pipe.x + 4;
        // -1 means no ink yet, so a missing pipe fails both checks below instead of matching a
        // row.
        int firstInk = -1, lastInk = -1;
        // Row 99 is the last one searched, above the toggle at 103 and the knobs at 143, so
        // neither can be taken for the foot of a pipe.
        for (int y = 0; y < 100; ++y)
            if (! isBackground (image, column, y))
            {
                firstInk = firstInk < 0 ? y : firstInk;
                lastInk = y;
            }
        EXPECT_EQ (firstInk, pipe.top) << "pipe at " << pipe.x;
        EXPECT_EQ (lastInk, 92) << "pipe at " << pipe.x;
    }
    // The loop compares the picture with the table from pipes(). These literals pin the table
    // itself: the centre pipe starts 32 rows above the two outer ones.
    EXPECT_EQ (pipes()[4].top, 31);
    EXPECT_EQ (pipes()[0].top, 63);
    EXPECT_EQ (pipes()[8].top, 63);
}

// The knobs and the toggle cover part of the window, so the editor's own paint is checked alone.
TEST_F (EditorPainting, FixedTextsMatchTheirReferenceDrawing)
{
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics object before the image is read.
        juce::Graphics g (image);
        editor->paint (g);
    }

    for (const auto& item : fixedTexts())
    {
        const auto reference = referenceText (item);
        // Two blank areas would also be equal, so the reference must be shown to contain ink
        // before a count of zero means anything.
        ASSERT_TRUE (inkColumns (reference, item.area)) << item.what << " \"" << item.text << "\" draws nothing";
        EXPECT_EQ (countDifferences (image, reference, item.area), 0)
            << "the " << item.what << " \"" << item.text << "\" differs from its reference in " << item.area.toString();
    }
}

// The tracked value comes from the real audio path here.
TEST_F (EditorPainting, TrackingChangesTheStatusLineAndNothingElse)
{
    const auto idle = render();
    // The expected text is built from this published value and not from 220, because detection may
    // be off by a fraction that shows in the decimal.
    const auto trackedHz = orvalen::test::trackSine (*processor, 220.0);
    ASSERT_GT (trackedHz, 0.0f) << "the processor never tracked the sine";
    ASSERT_NEAR (trackedHz, 220.0f, 2.0f);
    const auto tracking = render();

    EXPECT_GT (countDifferences (idle, tracking, statusArea), 50);
    // If the whole window has as many changed pixels as the status area, none lies outside it.
    EXPECT_EQ (countDifferences (idle, tracking, idle.getBounds()), countDifferences (idle, tracking, statusArea))
        << "pixels outside the status area changed";

    EXPECT_EQ (countDifferences (idle, referenceStatusLine ("Listening for guitar"), statusRegion), 0);
    const auto expected = "Tracking " + oneDecimal (trackedHz) + " Hz";
    EXPECT_EQ (countDifferences (tracking, referenceStatusLine (expected), statusRegion), 0)
        << "the window does not show \"" << expected << "\"";

    // Right-aligned: both lines end at the same column near the area's right edge, and start apart.
    const auto idleInk = inkColumns (idle, statusArea);
    const auto trackingInk = inkColumns (tracking, statusArea);
    ASSERT_TRUE (idleInk && trackingInk);
    EXPECT_NEAR (idleInk->getEnd(), trackingInk->getEnd(), 1);
    EXPECT_NE (idleInk->getStart(), trackingInk->getStart());
}

//==============================================================================
enum class NumberLocale
{
    classic,
    decimalComma
};

// Installs a global C and C++ locale for the duration of a test.
class ScopedGlobalLocale
{
public:
    // std::locale::global installs the new locale and returns the old one in a single call. For a
    // named locale it also sets the C locale, which localeconv reports.
    explicit ScopedGlobalLocale (const std::locale& locale) : previous (std::locale::global (locale)) {}
    // Runs on early exits too, so a failed ASSERT or a skip does not leave the locale set for
    // later tests.
    ~ScopedGlobalLocale() { std::locale::global (previous); }

private:
    std::locale previous;
};

std::optional<std::locale> decimalCommaLocale()
{
    // The same locale goes by different names on different systems, so the spellings are tried in
    // turn.
    for (const auto* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" })
    {
        try
        {
            // Throws std::runtime_error if the system has no such locale; the empty handler then
            // moves on to the next name.
            const std::locale locale (name);
            // The name alone proves nothing, so the facet is asked for its decimal point.
            if (std::use_facet<std::numpunct<char>> (locale).decimal_point() == ',')
                return locale;
        }
        catch (const std::runtime_error&)
        {
        }
    }
    return std::nullopt;
}

// The name becomes part of the test name, so it may hold only letters, digits and underscores.
struct StatusCase
{
    const char* name;
    float trackedHz;
    const char* expectedText;
};

// Zero, negative and NaN values count as not tracking. The choice depends on the raw value, not
// the rounded one: 0.04 is positive, so it reads "Tracking 0.0 Hz".
const StatusCase statusCases[] {
    { "zero", 0.0f, "Listening for guitar" },
    { "negative", -1.0f, "Listening for guitar" },
    { "notANumber", std::numeric_limits<float>::quiet_NaN(), "Listening for guitar" },
    { "a110", 110.0f, "Tracking 110.0 Hz" },
    { "e82", 82.4069f, "Tracking 82.4 Hz" },
    { "highest", 1500.0f, "Tracking 1500.0 Hz" },
    { "belowATwentieth", 0.04f, "Tracking 0.0 Hz" },
};

void PrintTo (const StatusCase& statusCase, std::ostream* os)
{
    *os << statusCase.name;
}

void PrintTo (NumberLocale numberLocale, std::ostream* os)
{
    *os << (numberLocale == NumberLocale::classic ? "classic locale" : "decimal-comma locale");
}

class StatusLine : public EditorPainting, public ::testing::WithParamInterface<std::tuple<StatusCase, NumberLocale>>
{
};

// The audio path cannot publish exact values such as 82.4069 or NaN, so the value is stored into the
// processor's published pitch, which is the very atomic the editor reads.
TEST_P (StatusLine, ShowsTheFormattedPitchRightAligned)
{
    const auto& [statusCase, numberLocale] = GetParam();

    // Empty for the classic case, which leaves the global locale alone. Being declared outside the
    // if, it keeps the comma locale in force until the test ends, through rendering and
    // comparison.
    std::optional<ScopedGlobalLocale> scopedLocale;
    if (numberLocale == NumberLocale::decimalComma)
    {
        const auto locale = decimalCommaLocale();
        if (! locale)
            GTEST_SKIP() << "no locale with a decimal comma (de_DE.UTF-8) is installed";
        scopedLocale.emplace (*locale);
        // Confirms that the C side changed as well, since printf-style formatting takes its
        // decimal point from there.
        ASSERT_EQ (*std::localeconv()->decimal_point, ',');
    }

    // The cast gives write access to a value otherwise only read here. This test plays no audio,
    // so no processing replaces the stored pitch before the render.
    auto& published = const_cast<std::atomic<float>&> (orvalenTrackedFrequency (*processor));
    published.store (statusCase.trackedHz);
    const auto image = render();

    EXPECT_EQ (countDifferences (image, referenceStatusLine (statusCase.expectedText), statusRegion), 0)
        << "the window does not show \"" << statusCase.expectedText << "\"";

    // The reference drawing uses the same statusArea as the check, so it could not reveal a
    // misplaced area. The literal columns do: the last ink must lie between 662 and 669.
    const auto ink = inkColumns (image, statusArea);
    ASSERT_TRUE (ink);
    EXPECT_GE (ink->getEnd(), 662);
    EXPECT_LT (ink->getEnd(), 670);
}

// Seven cases times two locales give 14 tests, with suffixes such as "e82_decimalCommaLocale".
INSTANTIATE_TEST_SUITE_P (Formatting,
                          StatusLine,
                          ::testing::Combine (::testing::ValuesIn (statusCases),
                                              ::testing::Values (NumberLocale::classic, NumberLocale::decimalComma)),
                          [] (const auto& testCase)
                          {
                              return std::string (std::get<0> (testCase.param).name) +
                                     (std::get<1> (testCase.param) == NumberLocale::classic ? "_classicLocale"
                                                                                            : "_decimalCommaLocale");
                          });

} // namespace
