#pragma once

// The bytes of a VST3 component state as JUCE's wrapper writes it (the plug-in's own state, then the
// wrapper's trailer with the host's bypass), and of a .vstpreset file that carries one, written out by
// hand so that tests can damage any part of them. No framework, so that the hosted tests, the fuzz target
// and its unit tests share exactly this code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::test::vst3
{

using Bytes = std::string;

inline constexpr std::string_view privateDataIdentifier = "JUCEPrivateData";

inline Bytes littleEndian (std::uint64_t value, int numBytes)
{
    Bytes bytes;
    for (int i = 0; i < numBytes; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xffu);
    return bytes;
}

inline std::uint64_t readLittleEndian64 (std::string_view bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char> (bytes[static_cast<std::size_t> (i)]);
    return value;
}

// JUCE's OutputStream::writeCompressedInt: a byte holding the number of bytes that follow (bit 7 set for a
// negative number), then the magnitude, little-endian, without its zero high bytes.
inline Bytes compressedInt (std::int64_t value)
{
    auto magnitude = static_cast<std::uint64_t> (value < 0 ? -value : value);
    Bytes digits;
    for (; magnitude > 0; magnitude >>= 8)
        digits += static_cast<char> (magnitude & 0xffu);
    const auto count = static_cast<unsigned char> (digits.size() | (value < 0 ? 0x80u : 0u));
    return static_cast<char> (count) + digits;
}

// A string as JUCE's binary streams hold it: UTF-8 and a zero byte.
inline Bytes streamString (std::string_view text)
{
    return Bytes (text) + '\0';
}

// The binary var markers of JUCE's var::writeToStream.
enum class VarMarker : char
{
    boolTrue = 2,
    boolFalse = 3,
    array = 7,
    binary = 8,
};

// A var in a binary stream: its size (the marker and the payload), the marker, the payload.
inline Bytes varHeader (VarMarker marker, std::size_t payloadSize)
{
    return compressedInt (static_cast<std::int64_t> (payloadSize) + 1) + static_cast<char> (marker);
}

inline Bytes streamVar (VarMarker marker, std::string_view payload)
{
    return varHeader (marker, payload.size()) + Bytes (payload);
}

inline Bytes boolVar (bool value)
{
    return streamVar (value ? VarMarker::boolTrue : VarMarker::boolFalse, {});
}

// A binary ValueTree node as JUCE's ValueTree::writeToStream writes it, from its parts already encoded:
// the type, the property count, the properties (name and var each), the child count, the children.
inline Bytes treeNode (std::string_view type,
                       std::int64_t numProperties,
                       std::string_view properties,
                       std::int64_t numChildren,
                       std::string_view children = {})
{
    return streamString (type) + compressedInt (numProperties) + Bytes (properties) + compressedInt (numChildren) +
           Bytes (children);
}

inline Bytes bypassProperty (bool bypass)
{
    return streamString ("Bypass") + boolVar (bypass);
}

// The wrapper's private data: a tree named like the identifier with the single property "Bypass".
inline Bytes privateTree (bool bypass)
{
    return treeNode (privateDataIdentifier, 1, bypassProperty (bypass), 0);
}

// The wrapper's trailer: a zero int64, the private data, a 64-bit size and the identifier. The size is
// normally that of the private data; damaged states hold anything there.
inline Bytes trailerWithSize (std::string_view privateData, std::uint64_t size)
{
    return littleEndian (0, 8) + Bytes (privateData) + littleEndian (size, 8) + Bytes (privateDataIdentifier);
}

inline Bytes trailer (std::string_view privateData)
{
    return trailerWithSize (privateData, privateData.size());
}

// The most private data the wrapper reads; JUCE writes a few dozen bytes.
inline constexpr std::uint64_t maximumPrivateDataSize = 64 * 1024;

// A component state split as the wrapper splits it: the part handed to the plug-in, and the private data
// when a trailer is found whose size fits in front of it and is at most maximumPrivateDataSize, unless
// that size is 0 (empty private data is not read). A state without such a trailer goes to the plug-in
// whole.
struct SplitState
{
    std::string_view plugInState;
    std::optional<std::string_view> privateData;
};

inline SplitState splitState (std::string_view state)
{
    constexpr auto overhead = privateDataIdentifier.size() + 16;
    if (state.size() < overhead || state.substr (state.size() - privateDataIdentifier.size()) != privateDataIdentifier)
        return { state, std::nullopt };

    const auto size = readLittleEndian64 (state.substr (state.size() - privateDataIdentifier.size() - 8, 8));
    if (size > state.size() - overhead || size > maximumPrivateDataSize)
        return { state, std::nullopt };

    const auto plugInSize = state.size() - overhead - static_cast<std::size_t> (size);
    if (size == 0)
        return { state.substr (0, plugInSize), std::nullopt };
    return { state.substr (0, plugInSize), state.substr (plugInSize + 8, static_cast<std::size_t> (size)) };
}

// A .vstpreset file with a single chunk, the component state: the header ("VST3", format version 1, the
// component's class ID as 32 ASCII hex digits, the offset of the chunk list), the state, then the chunk
// list ("List", one entry: "Comp", its offset and its size), all little-endian.
inline Bytes vstPreset (std::string_view componentClassId, std::string_view componentState)
{
    constexpr std::uint64_t headerSize = 4 + 4 + 32 + 8;
    const auto listOffset = headerSize + componentState.size();
    return "VST3" + littleEndian (1, 4) + Bytes (componentClassId) + littleEndian (listOffset, 8) +
           Bytes (componentState) + "List" + littleEndian (1, 4) + "Comp" + littleEndian (headerSize, 8) +
           littleEndian (componentState.size(), 8);
}

} // namespace orvalen::test::vst3
