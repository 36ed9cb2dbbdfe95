#pragma once

// The standalone app's settings file, ~/.config/Orvalen.settings, in the XML that JUCE's PropertiesFile
// writes: a PROPERTIES root holding one VALUE element per setting, with its `name` and either its text
// as `val` or, for a value that is XML (the audio setup), that XML as the element's child. The file
// comes from outside the app (a copy from another machine, a disk that filled up mid-write, a hand
// edit), so it is read with expat through the plug-in's state reader, never with JUCE's XML parser,
// and no text reaches JUCE's parser unless JUCE's own writer made it (see parseSettings).
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <optional>
#include <string_view>

namespace orvalen::standalone
{

// A file larger than this is not one the app wrote: its settings take a few kilobytes.
inline constexpr std::size_t maximumSettingsFileSize = 1 << 20;

// The settings in the text of a settings file, or nothing when the text is damaged: whatever the state
// reader refuses, a root other than PROPERTIES, an element in it other than VALUE, a VALUE without a
// name, with neither a `val` nor an element, or with more than one element. An element value comes back
// as JUCE's writer puts it on one line, as PropertiesFile hands it on. A `val` text that JUCE's parser
// would take for XML (PropertiesFile itself writes XML as an element) is handed on the same way when it
// is a whole document and dropped when it is not, since JUCE's parser cannot be trusted with it.
std::optional<juce::StringPairArray> parseSettings (std::string_view text);

// The file PropertiesFile writes for these settings, byte for byte: a value that is a whole XML
// document as an element, any other as `val`. A value or name holding a character that XML cannot
// carry (a control character other than tab, line feed and carriage return) is left out, since no
// reader could take it back.
juce::String formatSettings (const juce::StringPairArray& settings);

// The settings the app hands JUCE's standalone holder: loaded from the file once, saved by writing a
// temporary file beside it and renaming that into place, so that an interrupted save leaves the
// previous file whole. Like PropertiesFile, it saves a few seconds after every change.
class SettingsFile final : public juce::PropertySet, private juce::Timer
{
public:
    explicit SettingsFile (const juce::File& fileToUse);
    ~SettingsFile() override;

    SettingsFile (const SettingsFile&) = delete;
    SettingsFile& operator= (const SettingsFile&) = delete;

    enum class Status
    {
        missing,    // no file yet: the defaults, saved to a new file
        loaded,     // the file's settings
        damaged,    // moved aside to damagedCopy(); the defaults, saved to a new file
        unreadable, // left as it is and never written: the defaults, not saved
    };

    struct LoadResult
    {
        Status status;
        // One sentence for the user, naming the file and what became of it; empty when loaded or missing.
        juce::String problem;
    };

    // Reads the file. A damaged file is renamed to damagedCopy(), replacing an older one there; when
    // that fails it is treated as unreadable. A file that cannot be read (no permission, a folder or
    // anything but a plain file in its place) is never renamed and never written over, since the
    // settings it holds may be good.
    LoadResult load();

    // Writes the settings now; false when they could not be written or must not be (see load).
    bool save();
    bool saveIfNeeded();

    const juce::File& getFile() const noexcept { return file; }
    juce::File damagedCopy() const;

private:
    void propertyChanged() override;
    void timerCallback() override;

    const juce::File file;
    bool mayWrite = true;
    bool needsWriting = false;
};

} // namespace orvalen::standalone
