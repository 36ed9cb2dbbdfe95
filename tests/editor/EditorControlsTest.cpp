// The plug-in window's controls: placement, looks and their binding to the parameters.
#include "EditorTestSupport.h"
#include "ParameterLookup.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using namespace orvalen::test;

// One row per knob. EditorSlider runs each of its tests once per row, and other tests loop over
// the whole table to cover all the knobs at once.
struct ControlCase
{
    // Place in the row of knobs, counted from 0 at the left. The placement test computes the x
    // position from it, and the host-change test uses it to skip the row under test.
    int index;
    const char* parameterId;
    // Must equal the slider's component name exactly, since sliderNamed finds the control by it.
    const char* caption;
    float newValue; // inside the parameter's range and away from its default
};

// The "input" row has to stay first, because RestoredStateShowsOnTheControls pairs controlCases[0]
// with that id. The ids also end up in the test names, so they may hold only letters, digits and
// underscores.
const ControlCase controlCases[] {
    { 0, "input", "Input (dB)", 18.5f },         { 1, "gate", "Gate (dB)", -37.0f },
    { 2, "registration", "Registration", 0.2f }, { 3, "mix", "Mix (%)", 35.0f },
    { 4, "level", "Level (dB)", -20.0f },
};

// GoogleTest finds this overload by argument-dependent lookup and prints the id for a parameter,
// where it would otherwise dump the struct's bytes.
void PrintTo (const ControlCase& control, std::ostream* os)
{
    *os << control.parameterId;
}

// A tolerance of a millionth of the parameter's span: the value goes through the 0..1 mapping.
float toleranceFor (juce::AudioProcessor& processor, const juce::String& id)
{
    // For example, a span of 100 allows a difference of 0.0001.
    const auto& range = findParameter (processor, id).getNormalisableRange();
    return (range.end - range.start) * 1.0e-6f;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own processor and
// an open editor, and changes made by one never reach the next.
class EditorControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so a missing parameter is reported here by
        // its id and not as an exception halfway through a test.
        for (const auto* id : parameterIds)
            ASSERT_NO_THROW (findParameter (*processor, id)) << id;
        ASSERT_NE (editor, nullptr);
    }

    // Searches the editor's direct children only and returns the first match, or null when no
    // slider has that name.
    juce::Slider* sliderNamed (const juce::String& caption) const
    {
        for (auto* slider : childrenOfType<juce::Slider> (*editor))
            if (slider->getName() == caption)
                return slider;
        return nullptr;
    }

    // Null for no toggle and also for more than one, so a test's null check catches a duplicate as
    // well.
    juce::ToggleButton* toggle() const
    {
        const auto toggles = childrenOfType<juce::ToggleButton> (*editor);
        return toggles.size() == 1 ? toggles.front() : nullptr;
    }

    // Keep the processor declared before the editor: the editor's initialiser calls it, and
    // members are destroyed in reverse order, so the editor goes before the processor it belongs
    // to.
    std::unique_ptr<juce::AudioProcessor> processor = orvalen::test::createOrvalen();
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor->createEditor() };
};

TEST_F (EditorControls, WindowHoldsFiveSlidersAndTheFullOrganToggle)
{
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 300);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (childrenOfType<juce::Slider> (*editor).size(), 5u);

    auto* const button = toggle();
    ASSERT_NE (button, nullptr) << "expected exactly one toggle";
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (25, 103, 280, 27));
    EXPECT_EQ (button->getButtonText(), "Full organ");
    EXPECT_TRUE (button->isVisible());
}

// Adds a table row to the shared fixture. The TEST_P cases run per knob, while the TEST_F cases on
// EditorControls run once.
class EditorSlider : public EditorControls, public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P (EditorSlider, IsPlacedAndStyledAsARotaryKnobWithAnEditableBox)
{
    const auto& control = GetParam();
    auto* const slider = sliderNamed (control.caption);
    ASSERT_NE (slider, nullptr) << "no slider named " << control.caption;

    // Knobs are 122 wide with gaps of 10. The last, index 4, starts at 25 + 528 = 553 and ends at
    // 675, leaving the same margin of 25 in the 700 wide window as on the left.
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (25 + 132 * control.index, 143, 122, 90));
    EXPECT_TRUE (slider->isVisible());
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (slider->isTextBoxEditable());
    EXPECT_EQ (slider->getTextBoxWidth(), 90);
    EXPECT_EQ (slider->getTextBoxHeight(), 24);
    EXPECT_EQ (slider->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xffc9b4e9));

    // Range and value come from the bound parameter.
    const auto& range = findParameter (*processor, control.parameterId).getNormalisableRange();
    EXPECT_FLOAT_EQ (static_cast<float> (slider->getMinimum()), range.start);
    EXPECT_FLOAT_EQ (static_cast<float> (slider->getMaximum()), range.end);
    EXPECT_NEAR (slider->getValue(), plainValue (*processor, control.parameterId),
                 toleranceFor (*processor, control.parameterId));
}

TEST_P (EditorSlider, TurningItChangesItsParameterAndNoOther)
{
    const auto& control = GetParam();
    auto* const slider = sliderNamed (control.caption);
    ASSERT_NE (slider, nullptr);

    // Taken before the knob moves, so that a knob bound to a second parameter as well shows up as
    // a difference below.
    std::vector<float> before;
    for (const auto* id : parameterIds)
        before.push_back (plainValue (*processor, id));

    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameters can be read at once without pumping messages.
    slider->setValue (control.newValue, juce::sendNotificationSync);

    for (std::size_t p = 0; p < parameterIds.size(); ++p)
    {
        const auto* id = parameterIds[p];
        const auto expected = juce::String (id) == control.parameterId ? control.newValue : before[p];
        EXPECT_NEAR (plainValue (*processor, id), expected, toleranceFor (*processor, id)) << "parameter " << id;
    }
}

TEST_P (EditorSlider, FollowsAHostChangeMadeOnAnotherThread)
{
    const auto& control = GetParam();
    auto* const slider = sliderNamed (control.caption);
    ASSERT_NE (slider, nullptr);
    const auto tolerance = toleranceFor (*processor, control.parameterId);

    // Joining first means the parameter is already set when the wait begins; what remains is for
    // the slider to catch up while this thread pumps messages.
    std::thread host ([&] { setParameter (*processor, control.parameterId, control.newValue); });
    host.join();

    EXPECT_TRUE (
        pumpMessagesUntil ([&] { return std::abs (slider->getValue() - control.newValue) <= tolerance; }, 2000))
        << "slider shows " << slider->getValue() << ", host set " << control.newValue;

    // The other knobs must still agree with their own parameters, which fails if the host's change
    // reached the wrong slider.
    for (const auto& other : controlCases)
    {
        if (other.index == control.index)
            continue;
        EXPECT_NEAR (sliderNamed (other.caption)->getValue(), plainValue (*processor, other.parameterId),
                     toleranceFor (*processor, other.parameterId))
            << other.caption;
    }
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          EditorSlider,
                          ::testing::ValuesIn (controlCases),
                          [] (const auto& testCase) { return std::string (testCase.param.parameterId); });

TEST_F (EditorControls, ClickingTheToggleFlipsFullOrgan)
{
    auto* const button = toggle();
    ASSERT_NE (button, nullptr);
    ASSERT_FALSE (button->getToggleState());
    ASSERT_LT (plainValue (*processor, "fullorgan"), 0.5f);

    // triggerClick only posts the click, so nothing changes until messages are pumped. The second
    // click below shows that the button flips back and does not merely switch on.
    button->triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return plainValue (*processor, "fullorgan") > 0.5f; }, 2000));
    EXPECT_TRUE (button->getToggleState());

    button->triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return plainValue (*processor, "fullorgan") < 0.5f; }, 2000));
    EXPECT_FALSE (button->getToggleState());
}

TEST_F (EditorControls, RestoredStateShowsOnTheControls)
{
    // A second processor supplies the state, so the one under test still has its defaults, with
    // its editor already open, when the state arrives.
    const auto source = orvalen::test::createOrvalen();
    setParameter (*source, "fullorgan", 1.0f);
    setParameter (*source, "input", controlCases[0].newValue);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    auto* const button = toggle();
    ASSERT_NE (button, nullptr);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return button->getToggleState(); }, 2000));
    EXPECT_NEAR (sliderNamed ("Input (dB)")->getValue(), controlCases[0].newValue, toleranceFor (*processor, "input"));
}

TEST_F (EditorControls, AFreshEditorAfterCloseShowsTheCurrentValues)
{
    // Closed before the values change, so no open control can follow them. The later reset could
    // not do this job, as it calls createEditor before deleting the old editor.
    editor.reset();
    for (const auto& control : controlCases)
        setParameter (*processor, control.parameterId, control.newValue);
    setParameter (*processor, "fullorgan", 1.0f);

    editor.reset (processor->createEditor());

    // No message loop here: the new controls must show the values from construction on.
    for (const auto& control : controlCases)
    {
        auto* const slider = sliderNamed (control.caption);
        ASSERT_NE (slider, nullptr) << control.caption;
        EXPECT_NEAR (slider->getValue(), control.newValue, toleranceFor (*processor, control.parameterId))
            << control.caption;
    }
    ASSERT_NE (toggle(), nullptr);
    EXPECT_TRUE (toggle()->getToggleState());
}

// Stands in for a cached image so that every invalidation of the editor is seen, in its own coordinates.
class InvalidationRecorder final : public juce::CachedComponentImage
{
public:
    InvalidationRecorder (std::vector<juce::Rectangle<int>>& areasToFill, int& wholeCountToFill)
        : areas (areasToFill), wholeCount (wholeCountToFill)
    {
    }

    void paint (juce::Graphics&) override {}
    // Returning false tells JUCE that the repaint is dealt with here, so it goes no further up to
    // the window. Whole-component repaints are counted apart from partial ones, which carry an
    // area.
    bool invalidateAll() override
    {
        ++wholeCount;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

private:
    std::vector<juce::Rectangle<int>>& areas;
    int& wholeCount;
};

TEST_F (EditorControls, TimerInvalidatesOnlyTheStatusAreaEvenWhenNothingChanged)
{
    std::vector<juce::Rectangle<int>> areas;
    int wholeInvalidations = 0;
    // JUCE ignores repaints of a component that is not visible, so without this the recorder would
    // see nothing.
    editor->setVisible (true);
    // The editor takes ownership of the raw pointer, hence the release.
    editor->setCachedComponentImage (std::make_unique<InvalidationRecorder> (areas, wholeInvalidations).release());

    // Lets the repaints caused by showing the editor arrive, then discards them, so that only
    // later ones are judged.
    orvalen::test::pumpMessagesFor (100);
    areas.clear();
    wholeInvalidations = 0;

    // 15 ticks a second; three of them take about 200 ms.
    ASSERT_TRUE (
        pumpMessagesUntil ([&] { return areas.size() + static_cast<std::size_t> (wholeInvalidations) >= 3; }, 3000))
        << "the timer did not invalidate anything";
    EXPECT_EQ (wholeInvalidations, 0);
    for (const auto& area : areas)
        EXPECT_EQ (area, orvalen::test::statusArea);
}

} // namespace
