#include "SettingsChecks.h"

#include "SettingsFile.h"

namespace orvalen::fuzz
{

std::string readSettingsAndCheck (const void* data, std::size_t size)
{
    const auto settings = standalone::parseSettings ({ static_cast<const char*> (data), size });
    if (! settings.has_value())
        return {};

    // A hang here ends the fuzzer by its timeout, a read past the end by the address sanitizer.
    for (const auto& value : settings->getAllValues())
        juce::parseXML (value);

    // JUCE's writer may put a value in another form once (a carriage return in an element's text comes
    // back as a line feed); from then on a save gives back exactly what it was given.
    const auto saved = standalone::formatSettings (*settings);
    const auto reread = standalone::parseSettings (saved.toStdString());
    if (! reread.has_value())
        return "the app would save a file that it then refuses:\n" + saved.toStdString();
    if (reread->getAllKeys() != settings->getAllKeys())
        return "saving changed the names: " + settings->getDescription().toStdString() + " became " +
               reread->getDescription().toStdString();

    const auto savedAgain = standalone::formatSettings (*reread);
    const auto rereadAgain = standalone::parseSettings (savedAgain.toStdString());
    if (! rereadAgain.has_value() || *rereadAgain != *reread)
        return "saving again changed the settings:\n" + saved.toStdString() + "\nbecame\n" + savedAgain.toStdString();
    return {};
}

} // namespace orvalen::fuzz
