#include "Renderer.h"

#include "GuitarPhrase.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "Progress.h"
#include "StateReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace orvalen::render
{

namespace
{

constexpr double demoSampleRate = 48000.0;
// The plug-in keeps its values on a 0.01 grid, so a value may come back up to half a step away.
constexpr double parameterTolerance = 0.005 + 1.0e-6;
// An endless tail would never finish; Orvalen reports 6 s.
constexpr double longestTailSeconds = 60.0;
// The plug-in ignores a prepare outside these rates and would pass such a file through without the organ.
constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 1.0e6;

juce::Result fail (const juce::String& message)
{
    return juce::Result::fail (message);
}

juce::String channelName (int channels)
{
    return channels == 1 ? "mono" : "stereo";
}

juce::String rateText (double sampleRate)
{
    return juce::exactlyEqual (sampleRate, std::floor (sampleRate))
               ? juce::String (static_cast<juce::int64> (sampleRate))
               : juce::String (sampleRate);
}

// JUCE's base64 form of a memory block: its size in decimal, a dot, then six bits per character. The
// size must be what the characters hold, so that no claimed size is ever allocated.
std::optional<juce::MemoryBlock> decodeBlock (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == 0 || dot == std::string::npos || dot > 9)
        return std::nullopt;
    std::size_t size = 0;
    for (std::size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::size_t> (text[i] - '0');
    }
    if ((size * 8 + 5) / 6 != text.size() - dot - 1)
        return std::nullopt;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String (text)) || block.getSize() != size)
        return std::nullopt;
    return block;
}

// The plug-in's own state inside what the hosted instance saves: JUCE's VST3 host writes a VST3PluginState
// document, as a "VC2!" block, whose IComponent element holds the component's state in base64, and the
// component's state starts with the plug-in's own block (root element Orvalen). Both documents are read
// with the plug-in's own reader, so that a state file can never reach JUCE's XML parser as it is.
struct OrvalenState
{
    state::Element document;
    std::string text;
};

std::optional<OrvalenState> orvalenStateIn (const juce::MemoryBlock& hostState)
{
    const auto wrapper = state::readBlock (hostState.getData(), hostState.getSize(), "VST3PluginState");
    if (! wrapper.has_value())
        return std::nullopt;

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
    return OrvalenState { std::move (*document), std::string (*text) };
}

// What the hosted instance restores from: the checked text in a block of the plug-in's own format, wrapped
// by JUCE itself, so that JUCE's XML parser only ever reads what JUCE wrote.
juce::MemoryBlock hostStateFor (const std::string& orvalenText)
{
    juce::MemoryOutputStream componentState;
    componentState.write ("VC2!", 4);
    componentState.writeInt (static_cast<int> (orvalenText.size()));
    componentState.write (orvalenText.data(), orvalenText.size());
    componentState.writeByte (0);

    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (componentState.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    return hostState;
}

juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& plugin, const ParameterSetting& setting)
{
    // JUCE's VST3 host exposes the numeric VST3 ID, which the plug-in's wrapper hashes from the string ID.
    for (auto* parameter : plugin.getParameters())
        if (const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == setting.hostId)
                return parameter;

    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (128) == setting.name)
            return parameter;
    return nullptr;
}

juce::Result loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    const auto path = file.getFullPathName();
    juce::MemoryBlock block;
    if (! file.existsAsFile())
        return fail ("state file not found: " + path);
    if (! file.loadFileAsData (block))
        return fail ("cannot read the state file " + path);
    const auto state = orvalenStateIn (block);
    if (! state.has_value())
        return fail (path + " is not an Orvalen state file (write one with --save-state)");

    const auto hostState = hostStateFor (state->text);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    return juce::Result::ok();
}

// Sets each value through the hosted parameter, then reads the plug-in's saved state to check it arrived.
juce::Result applySettings (juce::AudioPluginInstance& plugin,
                            const std::vector<ParameterSetting>& settings,
                            juce::MemoryBlock& stateUsed)
{
    for (const auto& setting : settings)
    {
        auto* parameter = findHostedParameter (plugin, setting);
        if (parameter == nullptr)
            return fail ("the plug-in has no parameter '" + setting.id + "'");
        parameter->setValue (static_cast<float> (setting.normalised));
    }

    plugin.getStateInformation (stateUsed);
    const auto state = orvalenStateIn (stateUsed);
    if (! state.has_value())
        return fail ("the plug-in saved a state that is not Orvalen's");

    for (const auto& setting : settings)
    {
        const auto& children = state->document.children;
        const auto element = std::find_if (children.begin(), children.end(),
                                           [&setting] (const auto& child)
                                           {
                                               const auto* id = child.findAttribute ("id");
                                               return id != nullptr && *id == setting.id.toStdString();
                                           });
        const auto* text = element != children.end() ? element->findAttribute ("value") : nullptr;
        const auto value = text != nullptr ? state::parseNumber (*text) : std::nullopt;
        if (! value.has_value())
            return fail ("the plug-in's state has no value for '" + setting.id + "'");

        const auto reported = *value;
        if (std::abs (reported - setting.value) > parameterTolerance)
            return fail ("the plug-in did not take " + setting.id + "=" + juce::String (setting.value) +
                         " (it reports " + juce::String (reported) + ")");
    }
    return juce::Result::ok();
}

juce::Result loadOrvalen (const Options& options,
                          double sampleRate,
                          int inputs,
                          int outputs,
                          std::unique_ptr<juce::AudioPluginInstance>& plugin,
                          juce::MemoryBlock& stateUsed)
{
    const auto bundle = options.plugin == juce::File() ? host::defaultBundle() : options.plugin;
    juce::String error;
    plugin = host::loadPlugin (bundle, sampleRate, options.blockSize, error);
    if (plugin == nullptr)
        return fail (error);
    if (plugin->getName() != "Orvalen")
        return fail (bundle.getFullPathName() + " is not Orvalen but '" + plugin->getName() + "'");
    if (! host::setMainLayout (*plugin, inputs, outputs))
        return fail ("the plug-in refused the " + channelName (inputs) + " to " + channelName (outputs) + " layout");

    if (options.stateToLoad != juce::File())
        if (const auto result = loadStateFile (*plugin, options.stateToLoad); result.failed())
            return result;

    return applySettings (*plugin, options.settings, stateUsed);
}

juce::Result openInput (juce::AudioFormatManager& formats,
                        const juce::File& input,
                        std::unique_ptr<juce::AudioFormatReader>& reader)
{
    const auto path = input.getFullPathName();
    if (! input.exists())
        return fail ("input not found: " + path);
    if (input.isDirectory())
        return fail ("the input " + path + " is a folder");

    reader.reset (formats.createReaderFor (input));
    if (reader == nullptr)
        return fail ("cannot read " + path + ": not a readable WAV, AIFF, FLAC or Ogg Vorbis file");
    if (reader->numChannels != 1 && reader->numChannels != 2)
        return fail (path + " has " + juce::String (reader->numChannels) +
                     " channels; only mono and stereo files can be rendered");
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        return fail ("cannot read " + path + ": no valid sample rate or length");
    if (reader->sampleRate < lowestSampleRate || reader->sampleRate > highestSampleRate)
        return fail (path + ": sample rate " + rateText (reader->sampleRate) + " Hz is outside what Orvalen runs at (" +
                     rateText (lowestSampleRate) + " to " + rateText (highestSampleRate) + " Hz)");
    return juce::Result::ok();
}

juce::Result openWriter (juce::AudioFormatManager& formats,
                         const PendingFile& pending,
                         const juce::File& target,
                         const Encoding& encoding,
                         double sampleRate,
                         int channels,
                         std::unique_ptr<juce::AudioFormatWriter>& writer)
{
    auto* audioFormat = formats.findFormatForFileExtension (encoding.extension);
    if (audioFormat == nullptr)
        return fail ("this build cannot write " + encoding.formatName + " files");

    auto stream = std::make_unique<juce::FileOutputStream> (pending.getTemporary());
    if (stream->failedToOpen())
        return fail ("cannot write " + target.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    int quality = 0;
    if (encoding.format == OutputFormat::ogg)
        quality = juce::jmax (0, audioFormat->getQualityOptions().indexOf ("192 kbps"));

    writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels),
                                                encoding.bitsPerSample, {}, quality));
    if (writer == nullptr)
        return fail ("cannot write a " + channelName (channels) + " " + encoding.describe() + " file at " +
                     juce::String (sampleRate) + " Hz");
    stream.release(); // the writer owns it now
    return juce::Result::ok();
}

// JUCE's writers scale floats to integers by 2^31 - 1 while its readers divide by 2^(bits - 1), so a
// sample read from a 24-bit file would come back one step lower near full scale. Rounding with the
// readers' scale instead keeps every such sample exactly; float and Ogg Vorbis output stay JUCE's.
class SampleWriter
{
public:
    SampleWriter (juce::AudioFormatWriter& writerToUse, const Encoding& encoding, int blockSize)
        : writer (writerToUse),
          integerBits (encoding.format == OutputFormat::ogg || encoding.bitsPerSample == 32 ? 0
                                                                                            : encoding.bitsPerSample),
          integers (static_cast<std::size_t> (writerToUse.getNumChannels()),
                    std::vector<int> (static_cast<std::size_t> (blockSize)))
    {
    }

    bool write (const juce::AudioBuffer<float>& block, int count)
    {
        if (integerBits == 0)
            return writer.writeFromAudioSampleBuffer (block, 0, count);

        const auto scale = static_cast<double> (std::int64_t { 1 } << (integerBits - 1));
        const auto leftJustify = std::int64_t { 1 } << (32 - integerBits);
        std::vector<const int*> channels;
        for (std::size_t c = 0; c < integers.size(); ++c)
        {
            const auto* source = block.getReadPointer (static_cast<int> (c));
            auto& destination = integers[c];
            for (int i = 0; i < count; ++i)
            {
                const auto x = std::isnan (source[i]) ? 0.0 : static_cast<double> (source[i]);
                const auto level = juce::jlimit (-scale, scale - 1.0, std::round (x * scale));
                destination[static_cast<std::size_t> (i)] =
                    static_cast<int> (static_cast<std::int64_t> (level) * leftJustify);
            }
            channels.push_back (destination.data());
        }
        channels.push_back (nullptr);
        return writer.write (channels.data(), count);
    }

private:
    juce::AudioFormatWriter& writer;
    int integerBits;
    std::vector<std::vector<int>> integers;
};

// Reads the closed temporary back, so a file that a full disk cut short is never put in place.
juce::Result checkComplete (juce::AudioFormatManager& formats,
                            const PendingFile& pending,
                            const juce::File& target,
                            juce::int64 expectedSamples,
                            OutputFormat format)
{
    const std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (pending.getTemporary().createInputStream()));
    // Ogg Vorbis reports its length only to within a packet.
    const auto complete =
        reader != nullptr && (format == OutputFormat::ogg ? reader->lengthInSamples > 0 || expectedSamples == 0
                                                          : reader->lengthInSamples == expectedSamples);
    if (! complete)
        return fail ("writing " + target.getFullPathName() + " did not complete (disk full?)");
    return juce::Result::ok();
}

juce::Result writeBuffer (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    PendingFile pending (target);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // The default encoding, 24-bit WAV.
    const Encoding wav;
    if (const auto result = openWriter (formats, pending, target, wav, sampleRate, audio.getNumChannels(), writer);
        result.failed())
        return result;

    SampleWriter samples (*writer, wav, audio.getNumSamples());
    const auto written = samples.write (audio, audio.getNumSamples());
    writer.reset();
    if (! written)
        return fail ("cannot write " + target.getFullPathName() + " (disk full?)");
    if (const auto result = checkComplete (formats, pending, target, audio.getNumSamples(), OutputFormat::wav);
        result.failed())
        return result;
    return pending.commit();
}

juce::Result processAll (juce::AudioPluginInstance& plugin,
                         juce::AudioFormatReader& reader,
                         juce::AudioFormatWriter& writer,
                         SampleWriter& samples,
                         const juce::File& input,
                         const juce::File& output,
                         int inputs,
                         int blockSize,
                         juce::int64 totalSamples,
                         Progress& progress)
{
    const auto channels = juce::jmax (inputs, static_cast<int> (writer.getNumChannels()));
    const auto inputSamples = reader.lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < totalSamples;)
    {
        const auto count = static_cast<int> (juce::jmin<juce::int64> (blockSize, totalSamples - position));
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, count);
        block.clear();

        if (position < inputSamples)
        {
            // Only the input channels are read; an extra output channel starts silent.
            const auto fromFile = static_cast<int> (juce::jmin<juce::int64> (count, inputSamples - position));
            juce::AudioBuffer<float> inputPart (buffer.getArrayOfWritePointers(), inputs, fromFile);
            if (! reader.read (&inputPart, 0, fromFile, position, true, true))
                return fail ("cannot read " + input.getFullPathName() + " at sample " + juce::String (position));
        }

        plugin.processBlock (block, midi);
        midi.clear();

        if (! samples.write (block, count))
            return fail ("cannot write " + output.getFullPathName() + " (disk full?)");

        position += count;
        progress.update (position);
    }
    return juce::Result::ok();
}

juce::Result renderFile (const Options& options, const juce::File& input, const juce::File& output, bool overwrite)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (const auto result = openInput (formats, input, reader); result.failed())
        return result;
    if (const auto result = checkWritable (output, input, overwrite, "output"); result.failed())
        return result;

    const auto saveState = options.stateToSave != juce::File();
    if (saveState)
    {
        if (isSameTarget (options.stateToSave, output))
            return fail ("the state file cannot be the output " + output.getFullPathName());
        if (const auto result = checkWritable (options.stateToSave, input, options.force, "state file");
            result.failed())
            return result;
    }

    const auto inputs = static_cast<int> (reader->numChannels);
    const auto outputs = options.stereoOut ? 2 : inputs;
    const auto sampleRate = reader->sampleRate;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MemoryBlock stateUsed;
    if (const auto result = loadOrvalen (options, sampleRate, inputs, outputs, plugin, stateUsed); result.failed())
        return result;

    // Offline: the plug-in may take as long as it needs for each block.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, options.blockSize);

    const auto tailSeconds = options.renderTail ? juce::jmin (plugin->getTailLengthSeconds(), longestTailSeconds) : 0.0;
    const auto tailSamples = tailSeconds > 0.0 ? static_cast<juce::int64> (std::llround (tailSeconds * sampleRate)) : 0;
    const auto totalSamples = reader->lengthInSamples + tailSamples;

    std::optional<PendingFile> pendingState;
    if (saveState)
    {
        pendingState.emplace (options.stateToSave);
        if (! pendingState->getTemporary().replaceWithData (stateUsed.getData(), stateUsed.getSize()))
            return fail ("cannot write the state file " + options.stateToSave.getFullPathName());
    }

    PendingFile pending (output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (const auto result = openWriter (formats, pending, output, options.encoding, sampleRate, outputs, writer);
        result.failed())
        return result;

    Progress progress (Progress::styleFor (options.quiet));
    progress.begin (output.getFileName(), totalSamples, sampleRate);

    SampleWriter samples (*writer, options.encoding, options.blockSize);
    const auto processed = processAll (*plugin, *reader, *writer, samples, input, output, inputs, options.blockSize,
                                       totalSamples, progress);
    writer.reset();
    plugin->releaseResources();
    if (processed.failed())
        return processed;

    if (const auto result = checkComplete (formats, pending, output, totalSamples, options.encoding.format);
        result.failed())
        return result;
    // The state first: if it cannot be put in place, the old output is still there untouched.
    if (pendingState.has_value())
        if (const auto result = pendingState->commit(); result.failed())
            return result;
    if (const auto result = pending.commit(); result.failed())
        return result;

    const auto inputSeconds = static_cast<double> (reader->lengthInSamples) / sampleRate;
    progress.finish (input.getFileName() + " -> " + output.getFileName() + ": " + juce::String (inputSeconds, 2) +
                     " s" + (tailSamples > 0 ? " + " + juce::String (tailSeconds, 2) + " s tail" : juce::String()) +
                     ", " + channelName (inputs) + " -> " + channelName (outputs) + ", " +
                     juce::String (juce::roundToInt (sampleRate)) + " Hz, " + options.encoding.describe());
    return juce::Result::ok();
}

juce::Result saveStateOnly (const Options& options)
{
    if (const auto result = checkWritable (options.stateToSave, {}, options.force, "state file"); result.failed())
        return result;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MemoryBlock stateUsed;
    if (const auto result = loadOrvalen (options, demoSampleRate, 2, 2, plugin, stateUsed); result.failed())
        return result;

    PendingFile pending (options.stateToSave);
    if (! pending.getTemporary().replaceWithData (stateUsed.getData(), stateUsed.getSize()))
        return fail ("cannot write the state file " + options.stateToSave.getFullPathName());
    return pending.commit();
}

juce::Result runDemo (const Options& options)
{
    const auto& folder = options.demoFolder;
    if (folder.existsAsFile())
        return fail ("the demo folder " + folder.getFullPathName() + " is a file");
    if (const auto created = folder.createDirectory(); created.failed())
        return fail ("cannot create the demo folder " + folder.getFullPathName() + ": " + created.getErrorMessage());

    const auto guitar = folder.getChildFile ("guitar.wav");
    const auto organ = folder.getChildFile ("organ.wav");
    const auto fullOrgan = folder.getChildFile ("full-organ.wav");

    if (const auto result = writeBuffer (synthesiseGuitarPhrase (demoSampleRate), demoSampleRate, guitar);
        result.failed())
        return result;

    auto render = options;
    if (const auto result = renderFile (render, guitar, organ, true); result.failed())
        return result;

    render.settings = options.fullOrganSettings;
    if (const auto result = renderFile (render, guitar, fullOrgan, true); result.failed())
        return result;

    if (! options.quiet)
        std::cout << "Demo in " << folder.getFullPathName() << ":\n"
                  << "  " << guitar.getFullPathName() << "      the guitar phrase (mono, 48 kHz, 24-bit)\n"
                  << "  " << organ.getFullPathName() << "       through Orvalen, default settings\n"
                  << "  " << fullOrgan.getFullPathName() << "  full organ on, registration 1\n";
    return juce::Result::ok();
}

} // namespace

juce::Result run (const Options& options)
{
    switch (options.mode)
    {
        case Options::Mode::render:
            return renderFile (options, options.input, options.output, options.force);
        case Options::Mode::demo:
            return runDemo (options);
        case Options::Mode::saveStateOnly:
            return saveStateOnly (options);
        case Options::Mode::help:
        case Options::Mode::listPresets:
            break;
    }
    return juce::Result::ok();
}

} // namespace orvalen::render
