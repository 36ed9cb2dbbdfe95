#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace orvalen::render
{

// A clean single-note electric guitar phrase from a plucked-string model: picked notes from the low
// E string to the top of the neck, hammer-ons, slides and rests, about 13 s long, peaking at -6 dBFS.
// The same sample rate always gives the same samples.
juce::AudioBuffer<float> synthesiseGuitarPhrase (double sampleRate);

// One note of the same string and pickup, picked at the first sample, damped after ringSeconds and
// followed by 150 ms of its damped decay, peaking at `peak`.
juce::AudioBuffer<float> synthesisePickedNote (double sampleRate, double frequencyHz, double ringSeconds, float peak);

} // namespace orvalen::render
