/*
 * Unwraps the plug-in's text from a saved host state and wraps such text up again. Reading works
 * from the outside in: the wrapper document, its IComponent text, the decoded bytes, then the
 * Orvalen document in them, and a layer that cannot be read ends it with nullopt. Writing starts
 * from the text alone, so readStateFile, which does one after the other, carries nothing else from
 * the file into its result.
 */
#include "StateFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace orvalen::render
{

namespace
{

// JUCE's base64 form of a memory block: its size in decimal, a dot, then six bits per character. The
// size must be what the characters hold, so that no claimed size is ever allocated.
std::optional<juce::MemoryBlock> decodeBlock (const std::string& text)
{
    const auto dot = text.find ('.');
    // One to nine digits, so the sum below stays under 1000000000 and cannot overflow.
    if (dot == 0 || dot == std::string::npos || dot > 9)
        return std::nullopt;
    std::size_t size = 0;
    for (std::size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::size_t> (text[i] - '0');
    }
    // The bits rounded up to whole characters: "3.abcd" claims 3 bytes, (24 + 5) / 6 = 4, and 4
    // characters follow the dot. "0." passes as an empty block.
    if ((size * 8 + 5) / 6 != text.size() - dot - 1)
        return std::nullopt;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String (text)) || block.getSize() != size)
        return std::nullopt;
    return block;
}

} // namespace

juce::MemoryBlock pluginStateFor (const std::string& orvalenText)
{
    juce::MemoryOutputStream block;
    block.write ("VC2!", 4);
    // The length leaves out the closing zero byte: 5 characters make a block of 4 + 4 + 5 + 1 = 14
    // bytes.
    block.writeInt (static_cast<int> (orvalenText.size()));
    block.write (orvalenText.data(), orvalenText.size());
    block.writeByte (0);
    return block.getMemoryBlock();
}

// The checked text wrapped by JUCE itself, so that JUCE's XML parser only ever reads what JUCE wrote.
juce::MemoryBlock hostStateFor (const std::string& orvalenText)
{
    // Both element names must stay the ones orvalenStateIn looks for.
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (pluginStateFor (orvalenText).toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    return hostState;
}

std::optional<OrvalenState> orvalenStateIn (const juce::MemoryBlock& hostState)
{
    const auto wrapper = state::readBlock (hostState.getData(), hostState.getSize(), "VST3PluginState");
    if (! wrapper.has_value())
        return std::nullopt;

    // The first IComponent counts; later ones are ignored.
    const auto component = std::find_if (wrapper->children.begin(), wrapper->children.end(),
                                         [] (const auto& child) { return child.name == "IComponent"; });
    if (component == wrapper->children.end())
        return std::nullopt;

    const auto block = decodeBlock (component->text);
    if (! block.has_value())
        return std::nullopt;

    auto document = state::readBlock (block->getData(), block->getSize(), "Orvalen");
    const auto text = state::blockText (block->getData(), block->getSize());
    if (! document.has_value() || ! text.has_value())
        return std::nullopt;
    // The string owns its characters, as block ends with this call.
    return OrvalenState { std::move (*document), std::string (*text) };
}

juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& hostState)
{
    const auto path = file.getFullPathName();
    juce::MemoryBlock block;
    if (! file.existsAsFile())
        return juce::Result::fail ("state file not found: " + path);
    if (! file.loadFileAsData (block))
        return juce::Result::fail ("cannot read the state file " + path);
    const auto state = orvalenStateIn (block);
    if (! state.has_value())
        return juce::Result::fail (path + " is not an Orvalen state file (write one with --save-state)");

    // Set only on success, so a failure leaves the caller's block as it was.
    hostState = hostStateFor (state->text);
    return juce::Result::ok();
}

} // namespace orvalen::render
