// The app's Presets menu in process, on a processor made as the app makes it: one item per factory
// preset, in the table's order and under its name, and each sets all six values, whatever they were.
#include "PresetsMenu.h"
#include "InProcess.h"
#include "Parameters.h"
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

} // namespace
