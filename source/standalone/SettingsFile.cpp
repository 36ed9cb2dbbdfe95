#include "SettingsFile.h"

#include "StateReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvalen::standalone
{

namespace
{
// PropertiesFile's names.
constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
constexpr int saveDelayMs = 3000;

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

bool isBlank (const std::string& text)
{
    return text.find_first_not_of (" \t\r\n") == std::string::npos;
}

// Copies what expat read into JUCE's form. Text beside child elements (which the app never writes) is
// gathered behind them, without the white space around it that JUCE's writer indents with, so that such
// a value reads the same after every save. Behind them, because JUCE's writer, asked for one line, ends
// in a null pointer on an element with children that follows text.
void copyElement (const state::Element& from, juce::XmlElement& to)
{
    for (const auto& [name, value] : from.attributes)
        to.setAttribute (fromUtf8 (name), fromUtf8 (value));

    for (const auto& child : from.children)
        copyElement (child, *to.createNewChildElement (fromUtf8 (child.name)));

    if (from.children.empty())
    {
        if (! isBlank (from.text))
            to.addTextElement (fromUtf8 (from.text));
    }
    else if (const auto text = fromUtf8 (from.text).trim(); text.isNotEmpty())
    {
        to.addTextElement (text);
    }
}

juce::String onOneLine (const state::Element& element)
{
    juce::XmlElement xml (fromUtf8 (element.name));
    copyElement (element, xml);
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// A `val` as it may be handed on: JUCE's parser, which the holder runs on the audio setup, hangs or
// reads past the end on some text that starts like XML, so such text is handed on only as JUCE's writer
// puts the document it holds, and not at all when it holds none.
std::optional<juce::String> valueText (const std::string& val)
{
    const auto text = fromUtf8 (val);
    if (! text.trimStart().startsWithChar ('<'))
        return text;
    if (const auto document = state::parseDocument (val))
        return onOneLine (*document);
    return std::nullopt;
}

// XML 1.0 has no way to carry the other control characters, not even as references.
bool xmlCanCarry (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<std::uint32_t> (p.getAndAdvance());
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0xd800 && c <= 0xdfff) || c == 0xfffe ||
            c == 0xffff || c > 0x10ffff)
            return false;
    }
    return true;
}

juce::XmlElement settingsDocument (const juce::StringPairArray& settings)
{
    juce::XmlElement document (rootTag);
    for (int i = 0; i < settings.size(); ++i)
    {
        const auto& name = settings.getAllKeys()[i];
        const auto& value = settings.getAllValues()[i];
        if (name.isEmpty() || ! xmlCanCarry (name) || ! xmlCanCarry (value))
            continue;

        auto& element = *document.createNewChildElement (valueTag);
        element.setAttribute (nameAttribute, name);
        if (const auto xml = state::parseDocument (value.toStdString()))
            copyElement (*xml, *element.createNewChildElement (fromUtf8 (xml->name)));
        else
            element.setAttribute (valueAttribute, value);
    }
    return document;
}

juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

struct FileContents
{
    enum class Kind
    {
        missing,
        read,
        unreadable
    };

    Kind kind;
    std::string bytes;
    juce::String reason; // why it could not be read
};

// Opened without blocking and read only when it is a plain file, so that a named pipe or a device in
// the file's place cannot stop the app from starting; never more than one byte beyond the largest
// settings file.
FileContents readContents (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return { errno == ENOENT ? FileContents::Kind::missing : FileContents::Kind::unreadable,
                 {},
                 systemError (errno) };

    const juce::ScopeGuard closeFile { [fd] { ::close (fd); } };
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        return { FileContents::Kind::unreadable, {}, systemError (errno) };
    if (S_ISDIR (info.st_mode))
        return { FileContents::Kind::unreadable, {}, "it is a folder" };
    if (! S_ISREG (info.st_mode))
        return { FileContents::Kind::unreadable, {}, "it is not a plain file" };

    FileContents contents { FileContents::Kind::read, {}, {} };
    std::array<char, 65536> chunk {};
    while (contents.bytes.size() <= maximumSettingsFileSize)
    {
        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return { FileContents::Kind::unreadable, {}, systemError (errno) };
        }
        contents.bytes.append (chunk.data(), static_cast<std::size_t> (got));
    }
    return contents;
}

juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}
} // namespace

std::optional<juce::StringPairArray> parseSettings (std::string_view text)
{
    if (text.size() > maximumSettingsFileSize)
        return std::nullopt;

    const auto document = state::parseDocument (text);
    if (! document.has_value() || document->name != rootTag)
        return std::nullopt;

    juce::StringPairArray settings (false);
    for (const auto& element : document->children)
    {
        const auto* const name = element.findAttribute (nameAttribute);
        const auto* const val = element.findAttribute (valueAttribute);
        if (element.name != valueTag || name == nullptr || name->empty() || element.children.size() > 1 ||
            (val == nullptr && element.children.empty()))
            return std::nullopt;

        if (! element.children.empty())
            settings.set (fromUtf8 (*name), onOneLine (element.children.front()));
        else if (const auto value = valueText (*val))
            settings.set (fromUtf8 (*name), *value);
    }
    return settings;
}

juce::String formatSettings (const juce::StringPairArray& settings)
{
    return settingsDocument (settings).toString ({});
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& fileToUse) : file (fileToUse) {}

SettingsFile::~SettingsFile()
{
    stopTimer();
}

juce::File SettingsFile::damagedCopy() const
{
    return file.getSiblingFile (file.getFileName() + ".damaged");
}

SettingsFile::LoadResult SettingsFile::load()
{
    const juce::ScopedLock held (getLock());
    getAllProperties().clear();
    needsWriting = false;
    mayWrite = true;

    const auto contents = readContents (file);
    if (contents.kind == FileContents::Kind::missing)
        return { Status::missing, {} };
    const auto keptAsItIs = "; Orvalen starts with its default settings and will not save over it.";
    if (contents.kind == FileContents::Kind::unreadable)
    {
        mayWrite = false;
        return { Status::unreadable,
                 "the settings file " + quoted (file) + " cannot be read (" + contents.reason + ")" + keptAsItIs };
    }

    if (const auto settings = parseSettings (contents.bytes))
    {
        getAllProperties().addArray (*settings);
        return { Status::loaded, {} };
    }

    const auto copy = damagedCopy();
    if (std::rename (file.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) != 0)
    {
        mayWrite = false;
        return { Status::unreadable, "the settings file " + quoted (file) + " is damaged and could not be moved to " +
                                         quoted (copy) + " (" + systemError (errno) + ")" + keptAsItIs };
    }
    return { Status::damaged, "the settings file " + quoted (file) + " is damaged; it was moved to " + quoted (copy) +
                                  " and Orvalen starts with its default settings." };
}

bool SettingsFile::save()
{
    const juce::ScopedLock held (getLock());
    stopTimer();
    if (! mayWrite || ! file.getParentDirectory().createDirectory())
        return false;

    // XmlElement writes a temporary file beside the target, flushes it to the disk and renames it.
    if (! settingsDocument (getAllProperties()).writeTo (file, {}))
        return false;
    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock held (getLock());
    return ! needsWriting || save();
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    startTimer (saveDelayMs);
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

} // namespace orvalen::standalone
