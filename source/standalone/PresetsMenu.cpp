/*
 * Builds a menu of the factory presets, writes a chosen one into the processor's parameters and
 * words a title that tells whether they still hold it. Applying and checking share one walk, which
 * pairs parameters with preset values by ID. The active preset is recognised in the menu by its
 * address in the factory table, so a pointer to a copy of it would tick nothing.
 */
#include "PresetsMenu.h"

#include <cmath>

namespace orvalen::app
{

namespace
{

// Calls `use` with each of the processor's parameters and the index of its value in the preset table.
template <typename Processor, typename Use>
void forEachPresetParameter (Processor& processor, Use&& use)
{
    // A preset's values stand in the table's order, not the processor's, so the ID decides which
    // value goes to which parameter; a parameter whose ID is not in the table is left alone.
    for (std::size_t i = 0; i < parameters::table.size(); ++i)
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == parameters::table[i].id)
                    use (*ranged, i);
}

void applyPreset (juce::AudioProcessor& processor, const parameters::Preset& preset)
{
    forEachPresetParameter (processor,
                            [&preset] (juce::RangedAudioParameter& parameter, std::size_t i)
                            {
                                parameter.beginChangeGesture();
                                // The preset holds plain values, but the parameter takes and
                                // reports normalised ones from 0 to 1.
                                parameter.setValueNotifyingHost (parameter.convertTo0to1 (preset.values[i]));
                                parameter.endChangeGesture();
                            });
}

bool holdsPreset (const juce::AudioProcessor& processor, const parameters::Preset& preset)
{
    auto holds = true;
    // Values are compared as the parameters store them, normalised; a preset's value comes back from
    // there within a float's rounding.
    forEachPresetParameter (
        processor, [&] (const juce::RangedAudioParameter& parameter, std::size_t i)
        { holds = holds && std::abs (parameter.getValue() - parameter.convertTo0to1 (preset.values[i])) < 1.0e-6f; });
    // Still true when no parameter matched the table.
    return holds;
}

} // namespace

const parameters::Preset* findPreset (const juce::String& name)
{
    for (const auto& preset : parameters::factoryPresets)
        if (name == preset.name)
            return &preset;
    return nullptr;
}

juce::PopupMenu makePresetsMenu (juce::AudioProcessor& processor,
                                 const parameters::Preset* active,
                                 std::function<void (const parameters::Preset&)> chosen)
{
    juce::PopupMenu menu;
    // The items refer to the processor, which must outlive the menu, but each holds its own copy
    // of the callback.
    for (const auto& preset : parameters::factoryPresets)
        menu.addItem (preset.name, true, &preset == active,
                      [&processor, &preset, chosen]
                      {
                          applyPreset (processor, preset);
                          if (chosen != nullptr)
                              chosen (preset);
                      });
    return menu;
}

juce::String windowTitle (const juce::AudioProcessor& processor, const parameters::Preset* active)
{
    const juce::String name (JucePlugin_Name);
    if (active == nullptr)
        return name;
    // Compared at the moment of the call, so the title must be asked for again after a parameter
    // changes.
    return name + juce::String::fromUTF8 (" \u2013 ") + active->name +
           (holdsPreset (processor, *active) ? "" : " (modified)");
}

} // namespace orvalen::app
