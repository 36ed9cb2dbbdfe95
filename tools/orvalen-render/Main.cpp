/*
 * Parses the command line, answers help, version and preset list requests directly, and hands
 * anything else to the renderer. Errors go to standard error and requested text to standard
 * output. The exit status is 2 for bad arguments, 1 for a failed render and 0 otherwise.
 */
#include "PluginSearch.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // Starts at 1 to leave out the program name.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = orvalen::render::parseArguments (arguments, juce::File::getCurrentWorkingDirectory());
    if (! parsed.ok())
    {
        std::cerr << "orvalen-render: " << parsed.error << std::endl;
        return 2;
    }

    if (parsed.options.mode == orvalen::render::Options::Mode::help)
    {
        std::cout << orvalen::render::helpText (orvalen::render::pluginSearchPlaces());
        return 0;
    }

    if (parsed.options.mode == orvalen::render::Options::Mode::version)
    {
        std::cout << orvalen::render::versionText() << std::endl;
        return 0;
    }

    if (parsed.options.mode == orvalen::render::Options::Mode::listPresets)
    {
        std::cout << orvalen::render::presetListText();
        return 0;
    }

    // JUCE's VST3 hosting runs on the message thread.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The initialiser is declared first, so it outlives the whole render.
    const auto result = orvalen::render::run (parsed.options);
    if (result.failed())
    {
        std::cerr << "orvalen-render: " << result.getErrorMessage() << std::endl;
        return 1;
    }
    return 0;
}
