// orvalen_soak: drives the processor for a given time with random sample rates, bus layouts, block sizes
// (0 to 4096), parameter automation and input (silence, notes, noise, a full-scale square), and checks
// every block: the output is finite and bounded, and processBlock touched no heap. Not a test: run it
// with `make soak` (SOAK_SECONDS=...) and read its summary.
#include "AllocationCounter.h"
#include "InProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{

// Any input within ±1 stays well inside this: the organ is a tanh, JUCE's reverb adds at most its
// doubled dry level (1.64) and a wet part to it, and the blend lies between organ and dry.
constexpr float outputBound = 4.0f;
// The storage, the size promised to prepareToPlay and the longest block drawn all come from this
// one number, so they can't drift apart.
constexpr int largestBlock = 4096;
constexpr double sampleRates[] { 1000.0,  8000.0,  11025.0, 22050.0,  32000.0,  44100.0,
                                 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

// main casts a number from 0 to 3 to this type, so the enumerators must stay consecutive from 0,
// and a fifth one needs the limit in that draw raised.
enum class Source
{
    silence,
    note,
    noise,
    square
};

// The switch has no default, so a compiler can warn when a new source lacks a name; the return
// after it serves only values outside the enumeration.
const char* sourceName (Source source)
{
    switch (source)
    {
        case Source::silence:
            return "silence";
        case Source::note:
            return "notes";
        case Source::noise:
            return "noise";
        case Source::square:
            return "square";
    }
    return "";
}

struct Layout
{
    int inputs;
    int outputs;
    const char* name;
};

// main draws an index below a literal 3, so a layout added here is never picked until that number
// grows too. No layout has more inputs than outputs, which lets the block be sized by its outputs
// alone.
constexpr Layout layouts[] { { 1, 1, "mono" }, { 1, 2, "mono->stereo" }, { 2, 2, "stereo" } };

// One input signal, generated sample by sample so that it runs on across blocks.
class Generator
{
public:
    // Frequencies spread evenly over 4.5 octaves, from 65 Hz to about 1471 Hz (65 × 2^4.5). The
    // members take their random numbers in the order of their declaration, so reordering them
    // changes what a given seed plays.
    Generator (Source sourceToUse, double rate, juce::Random& random)
        : source (sourceToUse), sampleRate (rate), frequency (65.0 * std::pow (2.0, random.nextDouble() * 4.5)),
          amplitude (0.05f + 0.95f * random.nextFloat()), noise (random.nextInt64())
    {
    }

    float next()
    {
        phase += frequency / sampleRate;
        // Taking off the floor, rather than 1, matters when a step exceeds a whole cycle: 1400 Hz
        // at a rate of 1000 Hz steps by 1.4, giving 0.4, then 1.8, kept as 0.8.
        phase -= std::floor (phase);
        switch (source)
        {
            case Source::silence:
                return 0.0f;
            case Source::note:
                // A plucked-like note: a decaying fundamental and second harmonic.
                envelope *= 0.99998f;
                // The weights 0.7 and 0.3 add up to 1, so the note stays within its amplitude. The
                // envelope falls per sample, not per second: it halves after about 34,700 samples,
                // which is 0.7 s at 48 kHz but 35 s at 1 kHz.
                return amplitude * envelope *
                       static_cast<float> (0.7 * std::sin (juce::MathConstants<double>::twoPi * phase) +
                                           0.3 * std::sin (2.0 * juce::MathConstants<double>::twoPi * phase));
            case Source::noise:
                return amplitude * (2.0f * noise.nextFloat() - 1.0f);
            case Source::square:
                // The amplitude is left out on purpose of level: this source always swings between
                // the full ±1.
                return phase < 0.5 ? 1.0f : -1.0f;
        }
        return 0.0f;
    }

private:
    Source source;
    double sampleRate;
    double frequency;
    float amplitude;
    // A generator of its own, seeded once from the shared one, so the number of noise samples
    // played doesn't shift the choices main draws afterwards.
    juce::Random noise;
    double phase = 0.0;
    float envelope = 1.0f;
};

struct Summary
{
    long long blocks = 0;
    long long emptyBlocks = 0;
    long long samples = 0;
    long long automationChanges = 0;
    long long nonFinite = 0;
    long long outOfBound = 0;
    long long heapCalls = 0;
    // Takes only finite samples within the bound, so it never exceeds outputBound; larger ones
    // show in outOfBound instead.
    float largestOutput = 0.0f;
    std::map<std::string, long long> samplesByCase;
    std::map<double, long long> setUpsByRate;
};

// Sets one parameter to a normalised value from 0 up to, but not including, 1. main calls it
// between blocks and outside the counting scope, so memory that notifying the host takes is not
// charged to processBlock.
void automate (juce::AudioProcessor& processor, juce::Random& random, Summary& summary)
{
    auto& parameters = processor.getParameters();
    auto* const parameter = parameters[random.nextInt (parameters.size())];
    parameter->setValueNotifyingHost (random.nextFloat());
    ++summary.automationChanges;
}

} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last, after every processor that relies on JUCE's
    // message system.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray arguments (argv + 1, argc - 1);
    const auto seconds = arguments.size() > 0 ? arguments[0].getDoubleValue() : 600.0;
    // The seed is printed below, so a failing run's choices can be repeated by passing it as the
    // second argument.
    const auto seed = arguments.size() > 1 ? arguments[1].getLargeIntValue() : juce::Time::currentTimeMillis();
    juce::Random random (seed);
    std::printf ("orvalen_soak: %.0f s, seed %lld\n", seconds, static_cast<long long> (seed));

    Summary summary;
    // Allocated once for the whole run; each block is a view onto its first samples.
    juce::AudioBuffer<float> storage (2, largestBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (64);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start]
    { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };

    while (elapsed() < seconds)
    {
        const auto& layout = layouts[random.nextInt (3)];
        const auto rate = sampleRates[random.nextInt (static_cast<int> (std::size (sampleRates)))];
        // Every set-up gets a new processor. The layout and the starting values are set before
        // prepareToPlay, so preparation meets random values too, not just defaults.
        const auto processor = orvalen::test::createOrvalen();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.inputs));
        buses.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.outputs));
        if (! processor->setBusesLayout (buses))
        {
            std::printf ("FAIL: layout %s refused\n", layout.name);
            return 1;
        }
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        processor->prepareToPlay (rate, largestBlock);
        ++summary.setUpsByRate[rate];

        // A few seconds of audio per set-up, made of segments from the different sources.
        const auto setUpSamples = static_cast<long long> ((1.0 + 4.0 * random.nextDouble()) * rate);
        // The clock is read between segments only, so a segment that has begun runs to its end.
        for (long long done = 0; done < setUpSamples && elapsed() < seconds;)
        {
            const auto source = static_cast<Source> (random.nextInt (4));
            Generator generator (source, rate, random);
            const auto segmentSamples = static_cast<long long> ((0.05 + random.nextDouble()) * rate);
            summary.samplesByCase[std::string (layout.name) + ", " + sourceName (source)] += segmentSamples;

            for (long long segmentDone = 0; segmentDone < segmentSamples;)
            {
                // One block in ten is empty. The range excludes its end, hence the + 1, without
                // which a block of 4096 would never come up.
                const auto length = random.nextInt (10) == 0 ? 0 : random.nextInt ({ 1, largestBlock + 1 });
                if (random.nextInt (4) == 0)
                    automate (*processor, random, summary);

                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), layout.outputs, length);
                for (int i = 0; i < length; ++i)
                {
                    block.setSample (0, i, generator.next());
                    if (layout.outputs > 1)
                        // Channel 1 of a mono input holds leftovers the processor must never read.
                        block.setSample (1, i, layout.inputs > 1 ? 0.5f * block.getSample (0, i) : 1.0e30f);
                }

                // The counter is read before and after, and the scope holds nothing but
                // processBlock, so allocations by this loop's own maps and strings stay out of the
                // sum.
                const auto before = orvalen::test::heapCalls();
                {
                    const orvalen::test::CountingScope counting;
                    processor->processBlock (block, midi);
                }
                summary.heapCalls += orvalen::test::heapCalls() - before;

                for (int channel = 0; channel < layout.outputs; ++channel)
                    for (int i = 0; i < length; ++i)
                    {
                        const auto sample = block.getSample (channel, i);
                        // This test must come first: a NaN compares false with the bound and would
                        // slip through as a good sample.
                        if (! std::isfinite (sample))
                            ++summary.nonFinite;
                        else if (std::abs (sample) > outputBound)
                            ++summary.outOfBound;
                        else
                            summary.largestOutput = std::max (summary.largestOutput, std::abs (sample));
                    }

                ++summary.blocks;
                summary.emptyBlocks += length == 0 ? 1 : 0;
                summary.samples += length;
                // An empty block counts as one sample here, so a segment always moves towards its
                // end, while done counts real samples only.
                segmentDone += std::max (length, 1);
                done += length;
            }
        }
    }

    std::printf ("ran %.1f s: %lld blocks (%lld empty), %lld samples, %lld automation changes\n", elapsed(),
                 summary.blocks, summary.emptyBlocks, summary.samples, summary.automationChanges);
    std::printf ("set-ups by sample rate:");
    for (const auto& [rate, count] : summary.setUpsByRate)
        std::printf (" %.0f Hz %lld,", rate, count);
    std::printf ("\n");
    for (const auto& [name, samples] : summary.samplesByCase)
        std::printf ("  %-24s %lld samples\n", name.c_str(), samples);
    std::printf ("largest |output| %.4f (bound %.1f); non-finite samples %lld; beyond the bound %lld; "
                 "heap calls in processBlock %lld\n",
                 static_cast<double> (summary.largestOutput), static_cast<double> (outputBound), summary.nonFinite,
                 summary.outOfBound, summary.heapCalls);

    const auto failed = summary.nonFinite > 0 || summary.outOfBound > 0 || summary.heapCalls > 0;
    std::printf ("%s\n", failed ? "FAIL" : "PASS");
    return failed ? 1 : 0;
}
