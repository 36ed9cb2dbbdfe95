/*
 * Builds a menu whose items each write one factory preset into the processor's parameters, found
 * by ID.
 */
#include "PresetsMenu.h"

#include "FactoryPresets.h"

namespace orvalen::app
{

namespace
{

void applyPreset (juce::AudioProcessor& processor, const parameters::Preset& preset)
{
    // Entry i of a preset belongs to row i of the table; an id without a matching parameter is
    // skipped.
    for (std::size_t i = 0; i < parameters::table.size(); ++i)
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == parameters::table[i].id)
                {
                    ranged->beginChangeGesture();
                    // Presets hold values in the parameter's own range; this call takes 0 to 1.
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (preset.values[i]));
                    ranged->endChangeGesture();
                }
}

} // namespace

juce::PopupMenu makePresetsMenu (juce::AudioProcessor& processor)
{
    juce::PopupMenu menu;
    // The callbacks keep references and run after this function returns, so the processor must
    // outlive the menu.
    for (const auto& preset : parameters::factoryPresets)
        menu.addItem (preset.name, [&processor, &preset] { applyPreset (processor, preset); });
    return menu;
}

} // namespace orvalen::app
