// Pluck to organ with the standard and the low-latency tracker: single notes from low E to the top of the
// neck, picked over silence or over a rig's hum and hiss at several moments against the detector's
// analysis grid, through the processor at its default settings with the mix at 100 %. For each note it
// prints how long after the pick the organ first sounds, whether it sounds at the played pitch from
// then on, and whether it ever sounds without a note. It measures in samples, so its figures are the same
// on every machine. The low-latency tracker's targets are set at 48 kHz: there it exits with 1 when the
// tracker misses one of them; other rates are measured for comparison.
//
//     orvalen_tracker_latency [sample rate ...]      (48000 when none is given)
#include "EngineTestSupport.h"
#include "GuitarNotes.h"
#include "GuitarPhrase.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using orvalen::PitchDetector;
using namespace orvalen::enginetest;

// The organ counts as sounding once the output leaves this level (-60 dBFS).
constexpr float soundingLevel = 0.001f;
// Further off than this is taken for the wrong octave (or worse) rather than a badly tuned note.
constexpr double octaveErrorCents = 600.0;
constexpr int onsetPhases = 8;
constexpr double preRollSeconds = 0.3;
// As long as the guitar notes ring before the hand damps them.
constexpr double ringSeconds = orvalen::test::GuitarNote {}.ringSeconds;
// The published pitch is read after every block of this many samples.
constexpr int blockSize = 16;

// Targets of the low-latency tracker, in ms, at this rate.
constexpr int targetRate = 48000;
constexpr double medianTargetMs = 20.0;
constexpr double worstTargetMs = 30.0;

struct Note
{
    const char* name;
    double frequencyHz;
};

constexpr Note notes[] = {
    { "E2", 82.407 },  { "A2", 110.0 },   { "D3", 146.832 }, { "G3", 195.998 },
    { "B3", 246.942 }, { "E4", 329.628 }, { "E5", 659.255 },
};

// Where the notes come from: the demo phrase's string model, the tests' Karplus-Strong pluck, and two
// recorded-like strings, one on the neck pickup of a quiet rig and one on the bridge pickup (weak
// fundamental, a hard pick) of a rig whose hum sits above the gate.
enum class Source
{
    demoString,
    karplusStrong,
    neckPickup,
    bridgePickup
};

constexpr Source sources[] = { Source::demoString, Source::karplusStrong, Source::neckPickup, Source::bridgePickup };

const char* nameOf (Source source)
{
    switch (source)
    {
        case Source::demoString:
            return "demo string";
        case Source::karplusStrong:
            return "Karplus-Strong";
        case Source::neckPickup:
            return "neck, quiet rig";
        case Source::bridgePickup:
            return "bridge, humming rig";
    }
    return "";
}

struct Take
{
    std::vector<float> note;
    double pitchHz;
    orvalen::test::RigNoise rig;
};

Take takeOf (Source source, const Note& note, double sampleRate)
{
    using namespace orvalen::test;
    switch (source)
    {
        case Source::demoString:
        {
            const auto buffer = orvalen::render::synthesisePickedNote (sampleRate, note.frequencyHz, ringSeconds, 0.5f);
            return { std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples()),
                     note.frequencyHz,
                     {} };
        }
        case Source::karplusStrong:
            return { pluck (sampleRate, note.frequencyHz, 0.5f, ringSeconds + 0.15, 11),
                     pluckPitch (sampleRate, note.frequencyHz),
                     {} };
        case Source::neckPickup:
            return { guitarNote (sampleRate, neckPickup (note.frequencyHz)), note.frequencyHz, quietRig };
        case Source::bridgePickup:
            return { guitarNote (sampleRate, bridgePickup (note.frequencyHz)), note.frequencyHz, hummingRig };
    }
    return {};
}

struct Trial
{
    // Pluck to the organ's first sound, in ms; negative when the organ never sounded during the note.
    double latencyMs = -1.0;
    double firstCents = 0.0;
    // Blocks in which the organ sounded during the note, and how many of those were out of tune or in
    // another octave.
    int soundingBlocks = 0;
    int outOfTuneBlocks = 0;
    int octaveBlocks = 0;
    // The organ sounded before the note.
    bool falseStart = false;
};

Trial runTrial (const Take& take, int onset, double sampleRate, PitchDetector::Mode mode)
{
    std::vector<float> input (static_cast<std::size_t> (onset), 0.0f);
    input.insert (input.end(), take.note.begin(), take.note.end());
    orvalen::test::addRigNoise (input, sampleRate, take.rig);

    Engine engine (Layout::monoToStereo, sampleRate);
    orvalenSetTrackingMode (engine.get(), mode);
    const auto rendered = engine.process ({ input }, blockSize);
    const auto& left = rendered.output[0];

    Trial trial;
    for (int i = 0; i < onset; ++i)
        trial.falseStart = trial.falseStart || std::abs (left[static_cast<std::size_t> (i)]) > soundingLevel;
    for (std::size_t b = 0; b < static_cast<std::size_t> (onset / blockSize); ++b)
        trial.falseStart = trial.falseStart || rendered.tracked[b] > 0.0f;

    const auto end = static_cast<int> (left.size());
    int first = onset;
    while (first < end && std::abs (left[static_cast<std::size_t> (first)]) <= soundingLevel)
        ++first;
    if (first == end)
        return trial;

    trial.latencyMs = 1000.0 * (first - onset) / sampleRate;
    const auto firstBlock = static_cast<std::size_t> (first / blockSize);
    trial.firstCents =
        rendered.tracked[firstBlock] > 0.0f ? centsBetween (rendered.tracked[firstBlock], take.pitchHz) : 0.0;
    // On to the end of the damped decay, where a tracker that mistakes the dying note for another shows.
    for (auto b = firstBlock; b < rendered.tracked.size(); ++b)
    {
        const auto hz = rendered.tracked[b];
        if (hz <= 0.0f)
            continue;
        const auto cents = std::abs (centsBetween (hz, take.pitchHz));
        ++trial.soundingBlocks;
        trial.outOfTuneBlocks += cents > inTuneCents ? 1 : 0;
        trial.octaveBlocks += cents > octaveErrorCents ? 1 : 0;
    }
    return trial;
}

struct Summary
{
    std::vector<double> latencies;
    int missed = 0;
    int wrongFirstPitch = 0;
    int soundingBlocks = 0;
    int outOfTuneBlocks = 0;
    int octaveBlocks = 0;
    int falseStarts = 0;

    void add (const Trial& trial)
    {
        if (trial.latencyMs < 0.0)
            ++missed;
        else
            latencies.push_back (trial.latencyMs);
        wrongFirstPitch += trial.latencyMs >= 0.0 && std::abs (trial.firstCents) > inTuneCents ? 1 : 0;
        soundingBlocks += trial.soundingBlocks;
        outOfTuneBlocks += trial.outOfTuneBlocks;
        octaveBlocks += trial.octaveBlocks;
        falseStarts += trial.falseStart ? 1 : 0;
    }

    void add (const Summary& other)
    {
        latencies.insert (latencies.end(), other.latencies.begin(), other.latencies.end());
        missed += other.missed;
        wrongFirstPitch += other.wrongFirstPitch;
        soundingBlocks += other.soundingBlocks;
        outOfTuneBlocks += other.outOfTuneBlocks;
        octaveBlocks += other.octaveBlocks;
        falseStarts += other.falseStarts;
    }

    double median() const
    {
        if (latencies.empty())
            return 0.0;
        auto sorted = latencies;
        std::sort (sorted.begin(), sorted.end());
        const auto middle = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[middle] : 0.5 * (sorted[middle - 1] + sorted[middle]);
    }

    double worst() const { return latencies.empty() ? 0.0 : *std::max_element (latencies.begin(), latencies.end()); }
    double best() const { return latencies.empty() ? 0.0 : *std::min_element (latencies.begin(), latencies.end()); }

    double inTunePercent() const
    {
        return soundingBlocks == 0 ? 0.0 : 100.0 * (soundingBlocks - outOfTuneBlocks) / soundingBlocks;
    }
};

constexpr PitchDetector::Mode modes[] = { PitchDetector::Mode::standard, PitchDetector::Mode::lowLatency };

std::string cells (const Summary& s)
{
    char text[160];
    std::snprintf (text, sizeof text, "%6.1f %5.1f-%5.1f %6.2f %4d %4d %4d %4d", s.median(), s.best(), s.worst(),
                   s.inTunePercent(), s.octaveBlocks, s.wrongFirstPitch, s.falseStarts, s.missed);
    return text;
}

// Prints the table for one rate; returns the low-latency tracker's failures of its targets.
int measure (double sampleRate)
{
    const bool targetsApply = static_cast<int> (sampleRate) == targetRate;
    std::printf ("\n%.0f Hz: pluck to organ in ms (median, best-worst of %d onsets x %zu sources), share of the\n"
                 "sounding note within %.0f cents (%%), blocks in another octave, first sounds out of tune,\n"
                 "organ sounding before the pick, notes missed\n\n",
                 sampleRate, onsetPhases, std::size (sources), inTuneCents);
    std::printf ("%-22s | %-42s | %-42s\n", "note", "standard", "low latency");
    std::printf ("%-22s | %-42s | %-42s\n", "", "median  range      tune%  oct  1st fals miss",
                 "median  range      tune%  oct  1st fals miss");

    const auto analysisInterval = 64 * std::max (1, static_cast<int> (sampleRate / 12000.0));
    Summary total[2];
    int failures = 0;
    for (const auto& note : notes)
    {
        Summary perNote[2];
        for (const auto source : sources)
        {
            const auto take = takeOf (source, note, sampleRate);
            Summary perSource[2];
            for (int phase = 0; phase < onsetPhases; ++phase)
            {
                const auto onset =
                    static_cast<int> (preRollSeconds * sampleRate) + phase * analysisInterval / onsetPhases;
                for (std::size_t m = 0; m < 2; ++m)
                    perSource[m].add (runTrial (take, onset, sampleRate, modes[m]));
            }
            const auto label = std::string (note.name) + " " + nameOf (source);
            std::printf ("  %-20s | %s | %s\n", label.c_str(), cells (perSource[0]).c_str(),
                         cells (perSource[1]).c_str());
            for (std::size_t m = 0; m < 2; ++m)
                perNote[m].add (perSource[m]);
        }
        std::printf ("%-22s | %s | %s\n", note.name, cells (perNote[0]).c_str(), cells (perNote[1]).c_str());

        const auto& quick = perNote[1];
        const auto& standard = perNote[0];
        const bool noWorse = quick.octaveBlocks <= standard.octaveBlocks && quick.falseStarts <= standard.falseStarts &&
                             quick.inTunePercent() >= standard.inTunePercent() && quick.missed <= standard.missed;
        if (targetsApply && (quick.worst() > worstTargetMs || quick.wrongFirstPitch > 0 || ! noWorse))
        {
            std::printf ("  ^ low latency misses a target on %s\n", note.name);
            ++failures;
        }
        for (std::size_t m = 0; m < 2; ++m)
            total[m].add (perNote[m]);
    }
    std::printf ("%-22s | %s | %s\n", "all notes", cells (total[0]).c_str(), cells (total[1]).c_str());
    if (targetsApply && total[1].median() > medianTargetMs)
    {
        std::printf ("  ^ low latency misses its median target of %.0f ms\n", medianTargetMs);
        ++failures;
    }
    return failures;
}

} // namespace

int main (int argc, char** argv)
{
    // The processor's parameters need JUCE's message manager.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<double> rates;
    for (int i = 1; i < argc; ++i)
    {
        const auto rate = std::atof (argv[i]);
        if (! (rate >= 22050.0 && rate <= 192000.0))
        {
            std::fprintf (stderr, "orvalen_tracker_latency: %s is not a sample rate from 22050 to 192000\n", argv[i]);
            return 2;
        }
        rates.push_back (rate);
    }
    if (rates.empty())
        rates.push_back (targetRate);

    int failures = 0;
    for (const auto rate : rates)
        failures += measure (rate);
    return failures == 0 ? 0 : 1;
}
