#include "Renderer.h"

#include "DecoderProcess.h"
#include "GuitarPhrase.h"
#include "Orvalen.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "PluginSearch.h"
#include "Progress.h"
#include "SampleWriter.h"
#include "StateFile.h"
#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace orvalen::render
{

namespace
{

constexpr double demoSampleRate = 48000.0;
// The plug-in keeps its values on a 0.01 grid, so a value may come back up to half a step away.
constexpr double parameterTolerance = 0.005 + 1.0e-6;
// An endless tail would never finish; Orvalen's own is a few seconds.
constexpr double longestTailSeconds = 60.0;

juce::Result fail (const juce::String& message)
{
    return juce::Result::fail (message);
}

// The Orvalen a render runs: the bundle, hosted the way a DAW hosts it, or, for low-latency tracking, the
// processor built into the renderer from the plug-in's own code. Either way its state is read and
// written in the form the hosted bundle saves (the built-in one without the wrapper's own data, which
// holds nothing of Orvalen's), so that a state file from either restores in both.
struct LoadedOrvalen
{
    std::unique_ptr<juce::AudioProcessor> processor;
    bool hosted = true;

    juce::MemoryBlock savedState() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        if (hosted)
            return block;
        const auto text = state::blockText (block.getData(), block.getSize());
        return text.has_value() ? hostStateFor (std::string (*text)) : block;
    }

    void restore (const juce::MemoryBlock& hostState) const
    {
        if (hosted)
            processor->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        else if (const auto state = orvalenStateIn (hostState))
        {
            const auto block = pluginStateFor (state->text);
            processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        }
    }
};

juce::AudioProcessorParameter* findHostedParameter (juce::AudioProcessor& plugin, const ParameterSetting& setting)
{
    // JUCE's VST3 host exposes the numeric VST3 ID, which the plug-in's wrapper hashes from the string ID;
    // the processor built in has the string IDs themselves.
    for (auto* parameter : plugin.getParameters())
    {
        if (const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == setting.hostId)
                return parameter;
        if (const auto* own = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (own->paramID == setting.id)
                return parameter;
    }

    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (128) == setting.name)
            return parameter;
    return nullptr;
}

juce::Result loadStateFile (const LoadedOrvalen& plugin, const juce::File& file)
{
    juce::MemoryBlock hostState;
    if (const auto result = readStateFile (file, hostState); result.failed())
        return result;
    plugin.restore (hostState);
    return juce::Result::ok();
}

// Sets each value through the hosted parameter, then reads the plug-in's saved state to check it arrived.
juce::Result applySettings (const LoadedOrvalen& plugin,
                            const std::vector<ParameterSetting>& settings,
                            juce::MemoryBlock& stateUsed)
{
    for (const auto& setting : settings)
    {
        auto* parameter = findHostedParameter (*plugin.processor, setting);
        if (parameter == nullptr)
            return fail ("the plug-in has no parameter '" + setting.id + "'");
        // The processor's own parameters reach its state only through their listeners, which a host's
        // plain setValue does not call.
        if (plugin.hosted)
            parameter->setValue (static_cast<float> (setting.normalised));
        else
            parameter->setValueNotifyingHost (static_cast<float> (setting.normalised));
    }

    stateUsed = plugin.savedState();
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

// The bundle --plugin names, else the first found where VST3 hosts look.
juce::Result locatePlugin (const Options& options, juce::File& bundle)
{
    // A default-constructed juce::File stands for an option that was not given. A named path is
    // passed on without a check here; loadOrvalen reports the failure if no plug-in comes back for
    // it.
    if (options.plugin != juce::File())
    {
        bundle = options.plugin;
        return juce::Result::ok();
    }
    return findPlugin (pluginSearchPlaces(), bundle);
}

juce::Result loadOrvalen (const Options& options,
                          double sampleRate,
                          int inputs,
                          int outputs,
                          LoadedOrvalen& plugin,
                          juce::MemoryBlock& stateUsed)
{
    if (options.lowLatencyTracking)
    {
        plugin.processor.reset (createPluginFilter());
        plugin.hosted = false;
        orvalenSetTrackingMode (*plugin.processor, PitchDetector::Mode::lowLatency);
    }
    else
    {
        juce::File bundle;
        if (const auto result = locatePlugin (options, bundle); result.failed())
            return result;
        juce::String error;
        plugin.processor = host::loadPlugin (bundle, sampleRate, options.blockSize, error);
        if (plugin.processor == nullptr)
            return fail (error);
        if (plugin.processor->getName() != "Orvalen")
            return fail (bundle.getFullPathName() + " is not Orvalen but '" + plugin.processor->getName() + "'");
    }
    if (! host::setMainLayout (*plugin.processor, inputs, outputs))
        return fail ("the plug-in refused the " + channelName (inputs) + " to " + channelName (outputs) + " layout");

    if (options.stateToLoad != juce::File())
        if (const auto result = loadStateFile (plugin, options.stateToLoad); result.failed())
            return result;

    return applySettings (plugin, options.settings, stateUsed);
}

// Feeds what the decoder delivers through the plug-in, then the tail's silence, in blocks of blockSize
// samples; position comes back as the samples written.
juce::Result processAll (juce::AudioProcessor& plugin,
                         DecoderProcess& decoder,
                         SampleWriter& samples,
                         const juce::File& output,
                         int blockSize,
                         juce::int64 tailSamples,
                         Progress& progress,
                         juce::int64& position)
{
    const auto inputs = decoder.facts().channels;
    const auto channels = juce::jmax (inputs, samples.getNumChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    std::vector<float> interleaved (static_cast<std::size_t> (inputs) * static_cast<std::size_t> (blockSize));
    juce::MidiBuffer midi;
    auto inputEnded = false;
    auto tailLeft = tailSamples;

    for (position = 0;;)
    {
        juce::int64 count = 0;
        buffer.clear();
        if (! inputEnded)
        {
            // Only the input channels are read; an extra output channel starts silent.
            count = decoder.read (interleaved.data(), blockSize);
            for (int c = 0; c < inputs; ++c)
            {
                auto* destination = buffer.getWritePointer (c);
                for (juce::int64 i = 0; i < count; ++i)
                    destination[i] = interleaved[static_cast<std::size_t> (i * inputs + c)];
            }
            if (count < blockSize)
            {
                if (! decoder.failure().empty())
                    return fail (decoder.failure());
                // A header that promises audio of which not one frame decodes describes no recording.
                if (decoder.framesRead() == 0 && decoder.facts().claimedFrames > 0)
                    return fail ("cannot read " + juce::String::fromUTF8 (decoder.path().c_str()) +
                                 ": none of its audio can be decoded");
                inputEnded = true;
            }
        }
        const auto fromTail = juce::jmin (blockSize - count, tailLeft);
        count += fromTail;
        tailLeft -= fromTail;
        if (count == 0)
            return juce::Result::ok();

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, static_cast<int> (count));
        plugin.processBlock (block, midi);
        midi.clear();

        if (! samples.write (block, static_cast<int> (count)))
            return fail ("cannot write " + output.getFullPathName() + " (disk full?)");

        position += count;
        progress.update (position);
    }
}

// Writes bytes through a new pending file for target; what names it in the message.
juce::Result writePending (PendingFile& pending, const juce::File& target, const juce::MemoryBlock& bytes)
{
    if (const auto opened = pending.open(); opened.failed())
        return opened;
    if (! pending.writeAll (bytes.getData(), bytes.getSize()))
        return fail ("cannot write the state file " + target.getFullPathName());
    return juce::Result::ok();
}

// Renders what the decoder delivers into the pending output, and writes the state used into
// pendingState when the options ask for one; neither is put in place. input and output are the files as
// the user knows them, for the messages and the summary, which comes back in summary; a line saying the
// input was cut short comes back in warning.
juce::Result renderInto (const Options& options,
                         DecoderProcess& decoder,
                         const juce::File& input,
                         const juce::File& output,
                         PendingFile& pending,
                         std::optional<PendingFile>& pendingState,
                         Progress& progress,
                         juce::String& summary,
                         juce::String& warning)
{
    const auto& facts = decoder.facts();
    const auto inputs = facts.channels;
    const auto outputs = options.stereoOut ? 2 : inputs;
    const auto sampleRate = facts.sampleRate;

    LoadedOrvalen loaded;
    juce::MemoryBlock stateUsed;
    if (const auto result = loadOrvalen (options, sampleRate, inputs, outputs, loaded, stateUsed); result.failed())
        return result;
    auto* const plugin = loaded.processor.get();

    // Offline: the plug-in may take as long as it needs for each block.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, options.blockSize);

    const auto tailSeconds = options.renderTail ? juce::jmin (plugin->getTailLengthSeconds(), longestTailSeconds) : 0.0;
    const auto tailSamples = tailSeconds > 0.0 ? static_cast<juce::int64> (std::llround (tailSeconds * sampleRate)) : 0;

    if (options.stateToSave != juce::File())
    {
        pendingState.emplace (options.stateToSave);
        if (const auto result = writePending (*pendingState, options.stateToSave, stateUsed); result.failed())
            return result;
    }

    if (const auto result = pending.open(); result.failed())
        return result;
    SampleWriter samples;
    if (const auto result = samples.open (pending, output, options.encoding, sampleRate, outputs, options.blockSize);
        result.failed())
        return result;

    // The header's length, as far as the file's size bears it out: the bar's end, not a promise.
    progress.begin (output.getFileName(), facts.claimedFrames + tailSamples, sampleRate);
    juce::int64 totalSamples = 0;
    const auto processed =
        processAll (*plugin, decoder, samples, output, options.blockSize, tailSamples, progress, totalSamples);
    plugin->releaseResources();
    if (processed.failed())
        return processed;
    if (const auto result = samples.finish (totalSamples); result.failed())
        return result;

    const auto inputFrames = decoder.framesRead();
    if (facts.claimsMoreThanItHolds || inputFrames < facts.claimedFrames)
        warning =
            input.getFullPathName() + ": cut short: rendered the " + juce::String (inputFrames) + " samples it holds" +
            (inputFrames < facts.claimedFrames ? " of the " + juce::String (facts.claimedFrames) + " its header claims"
                                               : juce::String (", fewer than its header claims"));

    const auto inputSeconds = static_cast<double> (inputFrames) / sampleRate;
    summary = input.getFileName() + " -> " + output.getFileName() + ": " + juce::String (inputSeconds, 2) + " s" +
              (tailSamples > 0 ? " + " + juce::String (tailSeconds, 2) + " s tail" : juce::String()) + ", " +
              channelName (inputs) + " -> " + channelName (outputs) + ", " +
              juce::String (juce::roundToInt (sampleRate)) + " Hz, " + options.encoding.describe();
    return juce::Result::ok();
}

// The decoder of input, after the checks on the path that need no decoding.
juce::Result startDecoder (const juce::File& input, std::unique_ptr<DecoderProcess>& decoder)
{
    const auto path = input.getFullPathName();
    if (! input.exists())
        return fail ("input not found: " + path);
    if (input.isDirectory())
        return fail ("the input " + path + " is a folder");
    std::string error;
    decoder = DecoderProcess::start (path.toStdString(), error);
    return decoder != nullptr ? juce::Result::ok() : fail (juce::String::fromUTF8 (error.c_str()));
}

void showWarning (const juce::String& warning)
{
    if (warning.isNotEmpty())
        std::cerr << "orvalen-render: " << warning << std::endl;
}

juce::Result renderFile (const Options& options, const juce::File& input, const juce::File& output, bool overwrite)
{
    std::unique_ptr<DecoderProcess> decoder;
    if (const auto result = startDecoder (input, decoder); result.failed())
        return result;
    if (const auto result = checkWritable (output, input, overwrite, "output"); result.failed())
        return result;

    if (options.stateToSave != juce::File())
    {
        if (isSameTarget (options.stateToSave, output))
            return fail ("the state file cannot be the output " + output.getFullPathName());
        if (const auto result = checkWritable (options.stateToSave, input, options.force, "state file");
            result.failed())
            return result;
    }

    PendingFile pending (output);
    std::optional<PendingFile> pendingState;
    Progress progress (Progress::styleFor (options.quiet));
    juce::String summary;
    juce::String warning;
    if (const auto result =
            renderInto (options, *decoder, input, output, pending, pendingState, progress, summary, warning);
        result.failed())
        return result;

    // The state first: if it cannot be put in place, the old output is still there untouched.
    if (pendingState.has_value())
        if (const auto result = pendingState->commit(); result.failed())
            return result;
    if (const auto result = pending.commit(); result.failed())
        return result;

    progress.finish (summary);
    showWarning (warning);
    return juce::Result::ok();
}

juce::Result saveStateOnly (const Options& options)
{
    if (const auto result = checkWritable (options.stateToSave, {}, options.force, "state file"); result.failed())
        return result;

    LoadedOrvalen plugin;
    juce::MemoryBlock stateUsed;
    if (const auto result = loadOrvalen (options, demoSampleRate, 2, 2, plugin, stateUsed); result.failed())
        return result;

    PendingFile pending (options.stateToSave);
    if (const auto result = writePending (pending, options.stateToSave, stateUsed); result.failed())
        return result;
    return pending.commit();
}

// The folders the demo creates for its files, removed again unless the demo succeeds; only while empty,
// so that nothing put there by anyone else meanwhile is lost.
class NewFolders
{
public:
    // Must be constructed before the folder is created, because afterwards nothing would be
    // missing. If /a exists and the folder is /a/b/c, it records /a/b/c and then /a/b. A root is
    // its own parent, which ends the walk.
    explicit NewFolders (const juce::File& folder)
    {
        for (auto missing = folder; ! missing.exists() && missing != missing.getParentDirectory();
             missing = missing.getParentDirectory())
            created.push_back (missing);
    }

    // rmdir refuses a folder that still has something in it, so children must go before their
    // parents. Its failures are ignored on purpose: a folder in use simply stays.
    ~NewFolders()
    {
        if (! kept)
            for (const auto& folder : created)
                ::rmdir (folder.getFullPathName().toRawUTF8());
    }

    void keep() noexcept { kept = true; }

private:
    std::vector<juce::File> created; // the deepest first
    // Stays false on every early return from runDemo, so leaving the function by any failure
    // triggers the removal.
    bool kept = false;

    JUCE_DECLARE_NON_COPYABLE (NewFolders)
};

// The three files appear together or not at all, and earlier files of those names stay as they were
// unless the demo succeeds: all three are made as temporaries, the renders reading the guitar's, and then
// put in place as one set.
juce::Result runDemo (const Options& options)
{
    const auto& folder = options.demoFolder;
    if (folder.existsAsFile())
        return fail ("the demo folder " + folder.getFullPathName() + " is a file");

    auto render = options;
    if (! options.lowLatencyTracking)
        if (const auto result = locatePlugin (options, render.plugin); result.failed())
            return result;

    NewFolders newFolders (folder);
    if (const auto created = folder.createDirectory(); created.failed())
        return fail ("cannot create the demo folder " + folder.getFullPathName() + ": " + created.getErrorMessage());

    const auto guitar = folder.getChildFile ("guitar.wav");
    const auto organ = folder.getChildFile ("organ.wav");
    const auto fullOrgan = folder.getChildFile ("full-organ.wav");
    for (const auto& target : { guitar, organ, fullOrgan })
        if (const auto result = checkWritable (target, {}, true, "demo file", false); result.failed())
            return result;

    PendingFile guitarPending (guitar);
    PendingFile organPending (organ);
    PendingFile fullOrganPending (fullOrgan);

    if (const auto opened = guitarPending.open(); opened.failed())
        return opened;
    if (const auto result = writeWav (synthesiseGuitarPhrase (demoSampleRate), demoSampleRate, guitarPending, guitar);
        result.failed())
        return result;

    for (const auto& [pending, output, settings] :
         { std::tuple { &organPending, organ, options.settings },
           std::tuple { &fullOrganPending, fullOrgan, options.fullOrganSettings } })
    {
        render.settings = settings;
        std::unique_ptr<DecoderProcess> decoder;
        if (const auto result = startDecoder (guitarPending.getTemporary(), decoder); result.failed())
            return result;
        std::optional<PendingFile> noState;
        Progress progress (Progress::styleFor (options.quiet));
        juce::String summary;
        juce::String warning;
        if (const auto result =
                renderInto (render, *decoder, guitar, output, *pending, noState, progress, summary, warning);
            result.failed())
            return result;
        progress.finish (summary);
    }

    if (const auto result = PendingFile::commitAll ({ &guitarPending, &organPending, &fullOrganPending });
        result.failed())
        return result;
    newFolders.keep();
    if (! options.quiet)
        std::cout << "Demo in " << folder.getFullPathName() << ":\n"
                  << "  " << guitar.getFullPathName() << "      the guitar phrase (mono, 48 kHz, 24-bit)\n"
                  << "  " << organ.getFullPathName() << "       through Orvalen, default settings\n"
                  << "  " << fullOrgan.getFullPathName() << "  full organ on, registration 1\n";
    return juce::Result::ok();
}

} // namespace

// Modes that need no plug-in succeed without doing anything here. The switch has no default label,
// so a compiler can warn when a new mode is added but not listed.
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
        case Options::Mode::version:
        case Options::Mode::listPresets:
            break;
    }
    return juce::Result::ok();
}

} // namespace orvalen::render
