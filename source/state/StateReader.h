#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalen::state
{

// A saved state arrives from outside the plug-in (a project from another machine, a shared preset, a
// corrupted session), so it is read here with expat, a parser hardened and fuzzed upstream, and never
// with JUCE's own XML reader. No framework types, so that the plug-in, orvalen-render and the fuzz
// target share exactly this code.

// One element of a parsed document: its name, its attributes in document order, its child elements and
// the character data directly inside it.
struct Element
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
    std::string text;

    // Null when the element has no such attribute.
    const std::string* findAttribute (std::string_view attributeName) const noexcept;
};

// Limits far beyond anything the plug-in writes (two levels, seven elements), so that no document can
// exhaust the stack or the memory of the process that reads it.
inline constexpr int maximumDepth = 16;
inline constexpr int maximumElements = 4096;

// A complete, well-formed XML document, or nothing: whatever expat refuses, a document type declaration
// (the plug-in never writes one, and entity definitions have no business in a state), nesting deeper
// than maximumDepth or more than maximumElements elements. Comments, processing instructions and the
// XML declaration are skipped.
std::optional<Element> parseDocument (std::string_view text);

// The text inside a block in JUCE's XML state format: the magic "VC2!", a little-endian 32-bit length,
// the text, a zero byte. Nothing unless the block is longer than 8 bytes, starts with the magic and its
// length read as a signed number is above 0; the text is the first min(length, size - 8) bytes after the
// header, up to the first zero byte among them.
std::optional<std::string_view> blockText (const void* data, std::size_t size) noexcept;

// The document inside such a block when its root element has the given name, otherwise nothing.
std::optional<Element> readBlock (const void* data, std::size_t size, std::string_view rootName);

// A number as the plug-in writes parameter values: decimal, optionally signed, optionally surrounded by
// white space. Nothing for any other text, and for values that are not finite doubles ("nan", "inf",
// "1e400").
std::optional<double> parseNumber (std::string_view text) noexcept;

} // namespace orvalen::state
