/*
 * Takes the XML text out of a binary block, has expat parse it and returns the result as a tree of
 * Elements, or nothing as soon as a step fails. readBlock chains the steps: blockText checks the
 * header and returns a view into the caller's memory, parseDocument hands that view to expat in a
 * single call, and the static callbacks of TreeBuilder, reached through expat's user data pointer,
 * grow the tree. The tree holds its own copies of the strings, so it may outlive the block, while
 * the view may not. parseNumber works independently of the rest.
 */
#include "StateReader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace orvalen::state
{

namespace
{
constexpr std::uint32_t blockMagic = 0x21324356; // "VC2!" read as a little-endian word
constexpr std::size_t headerSize = 8;

std::uint32_t littleEndian32 (const unsigned char* bytes) noexcept
{
    // Each byte is widened before its shift, because an unsigned char promotes to a signed int,
    // which a high byte of 0x80 or more would overflow at 24 bits.
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
           (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

// Collects the element tree while expat parses; any limit it hits stops the parser for good.
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser p) : parser (p) {}

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (userData)->start (name, attributes);
    }

    // Expat may still report the rest of the current token after the parser was stopped, so every
    // handler checks that the tree is still being built.
    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& builder = *static_cast<TreeBuilder*> (userData);
        // A refused element was never pushed, so popping at its end tag would close its parent
        // instead.
        if (! builder.refused && ! builder.open.empty())
            builder.open.pop_back();
    }

    static void XMLCALL characters (void* userData, const XML_Char* text, int length)
    {
        auto& builder = *static_cast<TreeBuilder*> (userData);
        // Expat may split one run of text over several calls and doesn't end it with a zero, hence
        // the append with a length.
        if (! builder.refused && ! builder.open.empty())
            builder.open.back()->text.append (text, static_cast<std::size_t> (length));
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (userData)->refuse();
    }

    bool refused = false;
    std::optional<Element> root;

private:
    void start (const XML_Char* name, const XML_Char** attributes)
    {
        if (refused)
            return;
        // With 15 elements open a 16th level is accepted, with 16 open the next is refused;
        // likewise the 4096th element passes and the 4097th doesn't.
        if (static_cast<int> (open.size()) >= maximumDepth || ++elementCount > maximumElements)
        {
            refuse();
            return;
        }

        Element element;
        element.name = name;
        // Expat passes names and values alternately in one array that ends with a null pointer.
        for (auto* attribute = attributes; *attribute != nullptr; attribute += 2)
            element.attributes.emplace_back (attribute[0], attribute[1]);

        // Only the innermost open element gains children, so the pointers to its ancestors stay valid.
        if (open.empty())
        {
            root = std::move (element);
            open.push_back (&*root);
        }
        else
        {
            auto& siblings = open.back()->children;
            siblings.push_back (std::move (element));
            open.push_back (&siblings.back());
        }
    }

    void refuse()
    {
        refused = true;
        // XML_FALSE makes the stop final rather than a pause, so XML_Parse returns an error.
        XML_StopParser (parser, XML_FALSE);
    }

    XML_Parser parser;
    // The path from the root to the innermost open element, pointing into root without owning
    // anything.
    std::vector<Element*> open;
    int elementCount = 0;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
};

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

const std::string* Element::findAttribute (std::string_view attributeName) const noexcept
{
    for (const auto& [attributeKey, value] : attributes)
        if (attributeKey == attributeName)
            return &value;
    return nullptr;
}

std::optional<Element> parseDocument (std::string_view text)
{
    // XML_Parse takes the length as an int, so a longer text can't be passed in one call.
    if (text.size() > static_cast<std::size_t> (INT_MAX))
        return std::nullopt;

    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser (XML_ParserCreate (nullptr));
    if (parser == nullptr)
        return std::nullopt;

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetCharacterDataHandler (parser.get(), TreeBuilder::characters);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);

    // XML_TRUE marks this as the last piece, so an element still open at the end is an error.
    const auto status = XML_Parse (parser.get(), text.data(), static_cast<int> (text.size()), XML_TRUE);
    if (status != XML_STATUS_OK || builder.refused || ! builder.root.has_value())
        return std::nullopt;
    return std::move (builder.root);
}

std::optional<std::string_view> blockText (const void* data, std::size_t size) noexcept
{
    // This also keeps size - headerSize below from wrapping around.
    if (data == nullptr || size <= headerSize)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (littleEndian32 (bytes) != blockMagic)
        return std::nullopt;

    const auto length = static_cast<std::int32_t> (littleEndian32 (bytes + 4));
    if (length <= 0)
        return std::nullopt;

    // A length of 100 in a 20-byte block gives min(100, 12) = 12 bytes, so a cut-off block is read
    // only as far as it goes.
    const auto available = std::min (static_cast<std::size_t> (length), size - headerSize);
    const auto* text = reinterpret_cast<const char*> (bytes + headerSize);
    const auto* end = static_cast<const char*> (std::memchr (text, 0, available));
    return std::string_view (text, end != nullptr ? static_cast<std::size_t> (end - text) : available);
}

std::optional<Element> readBlock (const void* data, std::size_t size, std::string_view rootName)
{
    const auto text = blockText (data, size);
    if (! text.has_value())
        return std::nullopt;

    auto document = parseDocument (*text);
    if (! document.has_value() || document->name != rootName)
        return std::nullopt;
    return document;
}

std::optional<double> parseNumber (std::string_view text) noexcept
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    // from_chars accepts a minus but no plus. One plus is dropped, except before a minus, so "+5"
    // is read as 5 while "+-5" and "++5" fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix (1);

    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars (text.data(), end, value);
    // Comparing next with end refuses trailing text such as "1.5dB"; the finite check is needed
    // because from_chars reads "inf" and "nan" without an error.
    if (error != std::errc() || next != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

} // namespace orvalen::state
