// Cost of processBlock in 256-sample blocks: nanoseconds per sample, and seconds of processing per
// second of audio (1.0 would use a whole core in real time).
#include "InProcess.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

namespace
{

constexpr int blockSize = 256;

void processBlocks (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    const auto channels = static_cast<int> (state.range (1));
    const auto tracked = state.range (2) != 0;

    auto processor = orvalen::test::createOrvalen();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    processor->setBusesLayout (layout);
    processor->prepareToPlay (sampleRate, blockSize);

    // A whole number of periods of a note near 220 Hz, so that the loop has no seam.
    const auto period = static_cast<int> (std::lround (sampleRate / 220.0));
    std::vector<float> note (static_cast<std::size_t> (period * 64));
    for (std::size_t i = 0; i < note.size(); ++i)
        note[i] = tracked ? 0.3f * static_cast<float> (
                                       std::sin (juce::MathConstants<double>::twoPi *
                                                 static_cast<double> (i % static_cast<std::size_t> (period)) / period))
                          : 0.0f;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::size_t position = 0;
    const auto fill = [&]
    {
        for (int i = 0; i < blockSize; ++i)
        {
            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample (channel, i, note[position]);
            position = (position + 1) % note.size();
        }
    };

    // Past the detector's first analysis, so that a note is being tracked when timing starts.
    for (int i = 0; i < static_cast<int> (sampleRate / 10) / blockSize; ++i)
    {
        fill();
        processor->processBlock (buffer, midi);
    }
    if (tracked != (orvalenTrackedFrequency (*processor).load() > 0.0f))
    {
        state.SkipWithError ("the note is not tracked as intended");
        return;
    }

    for (auto _ : state)
    {
        fill();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_sample"] =
        benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_fraction"] =
        benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (std::string (channels == 1 ? "mono" : "stereo") + (tracked ? ", note tracked" : ", silent"));
}

BENCHMARK (processBlocks)
    ->ArgNames ({ "rate", "channels", "tracked" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    // The processor's parameters need JUCE's message manager.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
