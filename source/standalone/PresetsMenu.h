#pragma once

// The app's Presets menu: one item per factory preset, each setting all six values of the processor as
// a host would, so that the window, the saved state and the audio all follow; the preset chosen last is
// ticked, and the window's title names it. Free of the app's window and audio code, so that the tests
// use exactly this menu and title.
#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace orvalen::app
{

// The factory preset of that name; null for none.
const parameters::Preset* findPreset (const juce::String& name);

// `active` is ticked; choosing an item sets its preset's values, then calls `chosen`.
juce::PopupMenu makePresetsMenu (juce::AudioProcessor& processor,
                                 const parameters::Preset* active = nullptr,
                                 std::function<void (const parameters::Preset&)> chosen = {});

// "Orvalen" with no preset, "Orvalen – Full organ" while the values are the preset's, and
// "Orvalen – Full organ (modified)" once any differs.
juce::String windowTitle (const juce::AudioProcessor& processor, const parameters::Preset* active);

} // namespace orvalen::app
