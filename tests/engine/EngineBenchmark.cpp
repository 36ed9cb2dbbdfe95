// Cost of processBlock in 256-sample blocks: nanoseconds per sample, seconds of processing per second of
// audio (1.0 would use a whole core in real time), and a multiple of the floor: what seven libm sines and
// one sample of the same reverb cost per frame, timed in turn on every iteration, so that the multiple
// means the same on any machine. Then the same chain and the pitch detector's analysis against their
// straightforward per-sample versions, timed in turn on the same blocks, so that the ratios hold on a
// busy machine too.
#include "InProcess.h"
#include "PlainPitchDetector.h"
#include "ReferenceEngine.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using orvalen::PitchDetector;
using orvalen::enginetest::Layout;
using orvalen::enginetest::PlainChain;

constexpr int blockSize = 256;

// A whole number of periods of a note near 220 Hz, so that a loop over it has no seam; zeros for silence.
std::vector<float> loopedNote (double sampleRate, bool tracked)
{
    const auto period = static_cast<int> (std::lround (sampleRate / 220.0));
    std::vector<float> note (static_cast<std::size_t> (period * 64));
    for (std::size_t i = 0; i < note.size(); ++i)
        note[i] = tracked ? 0.3f * static_cast<float> (
                                       std::sin (juce::MathConstants<double>::twoPi *
                                                 static_cast<double> (i % static_cast<std::size_t> (period)) / period))
                          : 0.0f;
    return note;
}

// The processor in the given layout, fed blocks of a looped note.
class Feed
{
public:
    // Rate, channels and whether a note plays, from the benchmark's arguments.
    explicit Feed (const benchmark::State& state, PitchDetector::Mode trackingMode = PitchDetector::Mode::standard)
        : sampleRate (static_cast<double> (state.range (0))), channels (static_cast<int> (state.range (1))),
          tracked (state.range (2) != 0), lowLatency (trackingMode == PitchDetector::Mode::lowLatency),
          note (loopedNote (sampleRate, tracked)), processor (orvalen::test::createOrvalen()),
          buffer (channels, blockSize)
    {
        orvalenSetTrackingMode (*processor, trackingMode);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
        processor->setBusesLayout (layout);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void fill()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample (channel, i, note[position]);
            position = (position + 1) % note.size();
        }
    }

    void process()
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Past the detector's first analysis, so that a note is being tracked when timing starts. Marks the
    // benchmark as failed and returns false when the note is not tracked as intended.
    bool warmUp (benchmark::State& state)
    {
        for (int i = 0; i < warmUpBlocks(); ++i)
        {
            fill();
            process();
        }
        if (tracked == (orvalenTrackedFrequency (*processor).load() > 0.0f))
            return true;
        state.SkipWithError ("the note is not tracked as intended");
        return false;
    }

    int warmUpBlocks() const { return static_cast<int> (sampleRate / 10) / blockSize; }

    std::string label() const
    {
        return std::string (channels == 1 ? "mono" : "stereo") + (tracked ? ", note tracked" : ", silent") +
               (lowLatency ? ", low-latency tracking" : "");
    }

    juce::AudioProcessor& get() { return *processor; }
    const juce::AudioBuffer<float>& block() const { return buffer; }

    const double sampleRate;
    const int channels;
    const bool tracked;
    const bool lowLatency;

private:
    std::vector<float> note;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::size_t position = 0;
};

using Clock = std::chrono::steady_clock;

double secondsOf (Clock::duration duration)
{
    return std::chrono::duration<double> (duration).count();
}

// What a frame of a sounding note costs at the least without changing a bit of the output: the seven
// partials' sines from libm and one sample of the organ's reverb, juce::Reverb with its settings.
class Floor
{
public:
    explicit Floor (double sampleRate)
    {
        reverb.setSampleRate (sampleRate);
        reverb.setParameters (orvalen::enginetest::organReverbSettings());
        constexpr double multiples[] { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
        for (std::size_t k = 0; k < phases.size(); ++k)
            increments[k] = multiples[k] * 220.0 / sampleRate;
    }

    void processBlock()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            float left = 0.0f, right = 0.0f;
            for (std::size_t k = 0; k < phases.size(); ++k)
            {
                const auto s = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * phases[k]));
                left += 0.05f * s;
                right += 0.04f * s;
                phases[k] += increments[k];
                phases[k] -= std::floor (phases[k]);
            }
            reverb.processStereo (&left, &right, 1);
            benchmark::DoNotOptimize (left);
            benchmark::DoNotOptimize (right);
        }
    }

private:
    juce::Reverb reverb;
    std::array<double, 7> phases {};
    std::array<double, 7> increments {};
};

// Each iteration times one block through the processor and one block of the floor; floor_ratio is the
// processor's time over the floor's.
void processBlocks (benchmark::State& state)
{
    Feed feed (state, state.range (3) != 0 ? PitchDetector::Mode::lowLatency : PitchDetector::Mode::standard);
    if (! feed.warmUp (state))
        return;

    Floor floor (feed.sampleRate);
    Clock::duration chainTime {}, floorTime {};
    for (auto _ : state)
    {
        feed.fill();
        const auto start = Clock::now();
        feed.process();
        const auto middle = Clock::now();
        floor.processBlock();
        const auto end = Clock::now();
        chainTime += middle - start;
        floorTime += end - middle;
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_sample"] = secondsOf (chainTime) * 1.0e9 / samples;
    state.counters["realtime_fraction"] = secondsOf (chainTime) / (samples / feed.sampleRate);
    state.counters["floor_ns_per_sample"] = secondsOf (floorTime) * 1.0e9 / samples;
    state.counters["floor_ratio"] = secondsOf (chainTime) / secondsOf (floorTime);
    state.SetLabel (feed.label());
}

BENCHMARK (processBlocks)
    ->ArgNames ({ "rate", "channels", "tracked", "lowlatency" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 1, 0 }, { 0 } })
    // The app's and the renderer's quicker tracker, on a note.
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1 }, { 1 }, { 1 } })
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Each iteration times one block through the processor and the same block through the plain chain.
// ratio is the processor's time over the plain chain's.
void chainVersusPlain (benchmark::State& state)
{
    Feed feed (state);
    if (! feed.warmUp (state))
        return;

    const auto layout = feed.channels == 1 ? Layout::mono : Layout::stereo;
    const auto settings = orvalen::enginetest::readSettings (feed.get());
    PlainChain plain (feed.sampleRate, settings, layout);
    const auto plainBlock = [&]
    {
        plain.startBlock (settings);
        const auto* const left = feed.block().getReadPointer (0);
        const auto* const right = feed.block().getReadPointer (feed.channels - 1);
        for (int i = 0; i < blockSize; ++i)
            benchmark::DoNotOptimize (plain.processSample (left[i], right[i]));
    };
    for (int i = 0; i < feed.warmUpBlocks(); ++i)
    {
        feed.fill();
        plainBlock();
    }

    Clock::duration chainTime {}, plainTime {};
    for (auto _ : state)
    {
        feed.fill();
        const auto start = Clock::now();
        plainBlock();
        const auto middle = Clock::now();
        feed.process();
        const auto end = Clock::now();
        plainTime += middle - start;
        chainTime += end - middle;
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["chain_ns_per_sample"] = secondsOf (chainTime) * 1.0e9 / samples;
    state.counters["plain_ns_per_sample"] = secondsOf (plainTime) * 1.0e9 / samples;
    state.counters["ratio"] = secondsOf (chainTime) / secondsOf (plainTime);
    state.SetLabel (feed.label());
}

BENCHMARK (chainVersusPlain)
    ->ArgNames ({ "rate", "channels", "tracked" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Each iteration feeds both detectors the input samples of one hop and times the last push of each, the
// one that runs the analysis; ratio is the detector's time over the plain detector's. The detector uses the
// rendering of its difference function given as the second argument (0 plain, 1 SSE2, 2 AVX2 with FMA).
void detectorVersusPlain (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    const auto kernel = static_cast<PitchDetector::DifferenceKernel> (state.range (1));
    const auto note = loopedNote (sampleRate, true);

    PitchDetector detector;
    if (! detector.useKernel (kernel))
    {
        state.SkipWithError ("this rendering is not available on this processor");
        return;
    }
    orvalen::test::PlainPitchDetector plain;
    detector.prepare (sampleRate);
    plain.prepare (sampleRate);

    const auto hop = PitchDetector::hopSize * detector.getDecimationFactor();
    std::size_t position = 0;
    const auto next = [&] { return note[position++ % note.size()]; };
    for (int i = 0; i < (PitchDetector::ringSize - PitchDetector::hopSize) * detector.getDecimationFactor(); ++i)
    {
        const auto x = next();
        detector.pushSample (x);
        plain.pushSample (x);
    }

    Clock::duration detectorTime {}, plainTime {};
    bool everyPushAnalysed = true;
    for (auto _ : state)
    {
        for (int i = 0; i < hop - 1; ++i)
        {
            const auto x = next();
            detector.pushSample (x);
            plain.pushSample (x);
        }

        const auto x = next();
        const auto start = Clock::now();
        everyPushAnalysed = plain.pushSample (x) && everyPushAnalysed;
        const auto middle = Clock::now();
        everyPushAnalysed = detector.pushSample (x) && everyPushAnalysed;
        const auto end = Clock::now();
        plainTime += middle - start;
        detectorTime += end - middle;
    }
    if (! everyPushAnalysed || detector.getDetectedHz() != plain.getDetectedHz() || detector.getDetectedHz() <= 0.0)
    {
        state.SkipWithError ("the detectors disagree or find no pitch");
        return;
    }

    const auto iterations = static_cast<double> (state.iterations());
    state.counters["us_per_analysis"] = secondsOf (detectorTime) * 1.0e6 / iterations;
    state.counters["plain_us_per_analysis"] = secondsOf (plainTime) * 1.0e6 / iterations;
    state.counters["ratio"] = secondsOf (detectorTime) / secondsOf (plainTime);
}

BENCHMARK (detectorVersusPlain)
    ->ArgNames ({ "rate", "kernel" })
    ->ArgsProduct ({ { 22050, 44100, 48000, 96000, 192000 }, { 0, 1, 2 } })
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
