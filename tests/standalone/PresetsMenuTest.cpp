// The app's Presets menu and window title in process, on a processor made as the app makes it: one item
// per factory preset, in the table's order and under its name, each setting all six values, whatever
// they were; the active preset ticked and named in the title, as modified once any value moves.
#include "PresetsMenu.h"
#include "InProcess.h"
#include "ParameterLookup.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>

namespace
{

using orvalen::parameters::factoryPresets;
using orvalen::test::parameterTable;

// Values away from every preset's, so that a value an item fails to set shows.
constexpr std::array<float, 6> baseline { 12.5f, -70.0f, 0.3f, 80.0f, -30.0f, 0.0f };
constexpr std::array<float, 6> baselineWithTheSwitchOn { 12.5f, -70.0f, 0.3f, 80.0f, -30.0f, 1.0f };

TEST (PresetsMenu, EachItemSetsAllSixValuesOfItsPreset)
{
    const auto processor = orvalen::test::createOrvalen();
    const auto menu = orvalen::app::makePresetsMenu (*processor);

    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator iterator (menu); iterator.next();)
        items.push_back (&iterator.getItem());
    ASSERT_EQ (items.size(), factoryPresets.size());

    for (std::size_t p = 0; p < factoryPresets.size(); ++p)
    {
        const auto& preset = factoryPresets[p];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (items[p]->text, preset.name);
        ASSERT_TRUE (items[p]->action != nullptr);

        for (const auto& before : { baseline, baselineWithTheSwitchOn })
        {
            for (std::size_t i = 0; i < parameterTable.size(); ++i)
                orvalen::test::setParameter (*processor, parameterTable[i].id, before[i]);
            items[p]->action();
            for (std::size_t i = 0; i < parameterTable.size(); ++i)
                EXPECT_NEAR (orvalen::test::plainValue (*processor, parameterTable[i].id), preset.values[i], 1.0e-5f)
                    << parameterTable[i].id;
        }
    }
}

std::vector<const juce::PopupMenu::Item*> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator iterator (menu); iterator.next();)
        items.push_back (&iterator.getItem());
    return items;
}

TEST (PresetsMenu, TicksTheActivePresetAndTellsWhichWasChosen)
{
    const auto processor = orvalen::test::createOrvalen();
    const auto& fullOrgan = factoryPresets[4];
    ASSERT_EQ (orvalen::app::findPreset ("Full organ"), &fullOrgan);
    EXPECT_EQ (orvalen::app::findPreset ("Full organ (modified)"), nullptr);
    EXPECT_EQ (orvalen::app::findPreset (""), nullptr);

    for (const auto* active : { static_cast<const orvalen::parameters::Preset*> (nullptr), &fullOrgan })
    {
        const auto menu = orvalen::app::makePresetsMenu (*processor, active);
        const auto items = itemsOf (menu);
        ASSERT_EQ (items.size(), factoryPresets.size());
        for (std::size_t p = 0; p < factoryPresets.size(); ++p)
            EXPECT_EQ (items[p]->isTicked, &factoryPresets[p] == active) << factoryPresets[p].name;
    }

    const orvalen::parameters::Preset* chosen = nullptr;
    const auto menu =
        orvalen::app::makePresetsMenu (*processor, &fullOrgan, [&chosen] (const auto& preset) { chosen = &preset; });
    itemsOf (menu)[1]->action();
    EXPECT_EQ (chosen, &factoryPresets[1]);
}

TEST (PresetsMenu, TitleNamesThePresetUntilAnyValueMoves)
{
    const auto processor = orvalen::test::createOrvalen();
    const auto& fullOrgan = factoryPresets[4];
    EXPECT_EQ (orvalen::app::windowTitle (*processor, nullptr), "Orvalen");

    const auto title = juce::String::fromUTF8 ("Orvalen \u2013 Full organ");
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
    {
        SCOPED_TRACE (parameterTable[i].id);
        itemsOf (orvalen::app::makePresetsMenu (*processor))[4]->action();
        EXPECT_EQ (orvalen::app::windowTitle (*processor, &fullOrgan), title);
        // One step of the control away, the smallest move a knob makes, or the switch turned off.
        const auto& parameter = orvalen::parameters::table[i];
        const auto value = fullOrgan.values[i];
        const auto moved = parameter.isSwitch                            ? 1.0f - value
                           : value - parameter.step >= parameter.minimum ? value - parameter.step
                                                                         : value + parameter.step;
        orvalen::test::setParameter (*processor, parameter.id, moved);
        EXPECT_EQ (orvalen::app::windowTitle (*processor, &fullOrgan), title + " (modified)");
    }
}

} // namespace
