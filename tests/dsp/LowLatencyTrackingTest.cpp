#include "GuitarNotes.h"
#include "PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using orvalen::PitchDetector;
using namespace orvalen::test;

constexpr double sampleRate = 48000.0;
constexpr int preRoll = 9600;

struct Detection
{
    int sample = 0;
    double hz = 0.0;
};

// Every pitch the low-latency detector reports on signal, with the sample it reported it on.
std::vector<Detection> detections (const std::vector<float>& signal, double rate = sampleRate)
{
    PitchDetector detector;
    detector.prepare (rate);
    detector.setMode (PitchDetector::Mode::lowLatency);
    std::vector<Detection> found;
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (detector.pushSample (signal[i]) && detector.getDetectedHz() > 0.0)
            found.push_back ({ static_cast<int> (i), detector.getDetectedHz() });
    return found;
}

std::vector<float> onRig (const std::vector<float>& note, int onset, const RigNoise& rig)
{
    std::vector<float> signal (static_cast<std::size_t> (onset), 0.0f);
    signal.insert (signal.end(), note.begin(), note.end());
    addRigNoise (signal, sampleRate, rig);
    return signal;
}

//==============================================================================
// Picked over silence or a rig's hum and hiss, at eight onsets across four analysis hops: nothing before
// the pick, the first pitch within the note's bound, and every pitch after it, to the end of the damped
// decay, within 50 cents, so never an octave off.
TEST (LowLatencyTracking, PicksUpEachNoteSoonAtItsPitch)
{
    struct Case
    {
        const char* name;
        double hz;
        double boundMs;
    };
    // About one and a half periods plus the shortest window, which high notes need.
    const Case cases[] = {
        { "E2", 82.407, 19.0 },  { "A2", 110.0, 16.0 },   { "D3", 146.832, 14.0 }, { "G3", 195.998, 12.0 },
        { "B3", 246.942, 10.0 }, { "E4", 329.628, 10.0 }, { "E5", 659.255, 8.0 },
    };
    struct Tone
    {
        const char* name;
        GuitarNote (*note) (double);
        RigNoise rig;
    };
    const Tone tones[] = {
        { "neck, silent rig", neckPickup, {} },
        { "neck, quiet rig", neckPickup, quietRig },
        { "bridge, humming rig", bridgePickup, hummingRig },
    };

    for (const auto& c : cases)
        for (const auto& tone : tones)
        {
            const auto note = guitarNote (sampleRate, tone.note (c.hz));
            for (int shift = 0; shift < 256; shift += 32)
            {
                SCOPED_TRACE (testing::Message() << c.name << ", " << tone.name << ", onset +" << shift);
                const int onset = preRoll + shift;
                const auto found = detections (onRig (note, onset, tone.rig));
                ASSERT_FALSE (found.empty());
                EXPECT_GE (found.front().sample, onset);
                EXPECT_LE (1000.0 * (found.front().sample - onset) / sampleRate, c.boundMs);

                int wrong = 0;
                for (const auto& d : found)
                    wrong += std::abs (centsBetween (d.hz, c.hz)) > inTuneCents ? 1 : 0;
                EXPECT_EQ (wrong, 0) << "of " << found.size() << ", first " << found.front().hz << " Hz";
                // Found throughout the ringing note, not only at its start.
                EXPECT_GT (found.back().sample, onset + static_cast<int> (0.5 * sampleRate));
            }
        }
}

// A new note picked on the same string while the last one rings, which the pick stops within a couple of
// milliseconds: found as quickly as one picked over silence, with no mixture of the two reported between.
TEST (LowLatencyTracking, FollowsANotePickedOverTheLastOne)
{
    const auto first = guitarNote (sampleRate, neckPickup (110.0));
    const auto second = guitarNote (sampleRate, bridgePickup (146.832));
    const int change = 14400;
    std::vector<float> signal (first.begin(), first.begin() + change);
    for (std::size_t i = 0; i < second.size(); ++i)
    {
        const auto stopped = static_cast<float> (std::exp (-static_cast<double> (i) / (0.002 * sampleRate)));
        const auto ringing = i + change < first.size() ? first[i + change] : 0.0f;
        signal.push_back (stopped * ringing + second[i]);
    }

    const auto found = detections (signal);
    int firstOfSecond = -1;
    for (const auto& d : found)
    {
        if (d.sample < change)
            continue;
        const bool isSecond = std::abs (centsBetween (d.hz, 146.832)) < inTuneCents;
        if (firstOfSecond < 0 && isSecond)
            firstOfSecond = d.sample;
        if (firstOfSecond >= 0)
            EXPECT_TRUE (isSecond) << d.hz << " Hz at " << d.sample;
        else
            EXPECT_LT (std::abs (centsBetween (d.hz, 110.0)), inTuneCents) << d.hz << " Hz at " << d.sample;
    }
    ASSERT_GE (firstOfSecond, change);
    EXPECT_LE (1000.0 * (firstOfSecond - change) / sampleRate, 16.0);
}

// A clean tone fading into digital silence: as the newest samples fall to nothing, the last of the tone
// further back must not pass for a longer period.
TEST (LowLatencyTracking, NothingElseAsAToneFadesToSilence)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 82.407, 110.0, 146.832, 195.998, 246.942, 329.628, 659.255 })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate << " Hz");
            std::vector<float> tone (static_cast<std::size_t> (0.6 * rate));
            for (std::size_t i = 0; i < tone.size(); ++i)
            {
                const double t = static_cast<double> (i) / rate;
                const double fade = t < 0.2 ? 1.0 : std::exp (-(t - 0.2) / 0.02);
                const double phase = 6.283185307179586 * hz * t;
                tone[i] = static_cast<float> (fade * (0.2 * std::sin (phase) + 0.3 * std::sin (2.0 * phase + 0.5) +
                                                      0.15 * std::sin (3.0 * phase + 1.0)));
            }
            const auto found = detections (tone, rate);
            EXPECT_FALSE (found.empty());
            for (const auto& d : found)
                EXPECT_LT (std::abs (centsBetween (d.hz, hz)), inTuneCents) << d.hz << " Hz at " << d.sample;
        }
}

// Without a note there is nothing to report, however long the rig hums; nor for a tone below the range.
TEST (LowLatencyTracking, NothingWithoutANoteInRange)
{
    const auto seconds = static_cast<std::size_t> (sampleRate);
    auto humming = std::vector<float> (seconds, 0.0f);
    addRigNoise (humming, sampleRate, { 0.003f, 0.001f, 9 });
    std::vector<float> low (seconds);
    for (std::size_t i = 0; i < low.size(); ++i)
        low[i] = static_cast<float> (0.5 * std::sin (6.283185307179586 * 60.0 * static_cast<double> (i) / sampleRate));

    EXPECT_TRUE (detections (std::vector<float> (seconds, 0.0f)).empty());
    EXPECT_TRUE (detections (humming).empty());
    EXPECT_TRUE (detections (low).empty());
}

} // namespace
