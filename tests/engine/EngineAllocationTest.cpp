// processBlock runs on the host's audio thread and must never touch the heap. The allocation counter
// counts every heap call made on the test thread while a processBlock call is in progress.
#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace orvalen::enginetest
{
namespace
{

using orvalen::test::allocationCounts;
using orvalen::test::CountingScope;
using orvalen::test::heapCalls;

TEST (RealTimeSafety, CounterSeesEveryKindOfAllocation)
{
    const auto before = allocationCounts();
    {
        const CountingScope scope;
        // Through volatile pointers, so that the compiler cannot drop the pairs.
        auto* volatile block = new std::vector<char> (1000);
        delete block;
        void* volatile raw = std::malloc (64);
        std::free (raw);
        auto* volatile aligned = new (std::align_val_t { 64 }) std::array<char, 64>;
        ::operator delete (aligned, std::align_val_t { 64 });
    }
    const auto after = allocationCounts();
    EXPECT_GE (after.operatorNew - before.operatorNew, 3);
    EXPECT_GE (after.malloc - before.malloc, 1);
    EXPECT_GE (after.release - before.release, 4);

    // Outside a counting scope nothing is counted.
    const auto outside = heapCalls();
    auto unused = std::make_unique<std::vector<int>> (10);
    EXPECT_EQ (heapCalls(), outside);
}

struct Case
{
    Layout layout;
    double sampleRate;
};

class RealTimeSafety : public ::testing::TestWithParam<Case>
{
};

// A tracked note, a legato change, a rest that closes the gate and a new note, with parameter changes
// between blocks, in every block size; only the processBlock calls are counted.
TEST_P (RealTimeSafety, ProcessBlockNeverTouchesTheHeap)
{
    const auto [layout, rate] = GetParam();
    const auto line = concatenate ({ sine (rate, 220.0, 0.4f, 0.12), sine (rate, 330.0, 0.4f, 0.06),
                                     silence (static_cast<int> (0.1 * rate)), sine (rate, 196.0, 0.4f, 0.06) });
    const auto numSamples = static_cast<int> (line.size());
    const auto channels = bufferChannels (layout);
    constexpr int largestBlock = 4096;

    for (const auto blockSize : { 0, 1, 2, 64, 512, largestBlock })
    {
        Engine engine (layout, rate, {}, std::max (1, blockSize));
        auto& processor = engine.get();
        processor.reset();

        // Allocated up front: an empty block, and MIDI room; the blocks refer to a buffer of the helper's.
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        midi.ensureSize (64);

        long calls = 0;
        bool sawTracking = false;
        int blockIndex = 0;
        // Zero-length blocks alternate with 64-sample ones, so that the chain still runs.
        orvalen::test::runBlocks (
            channels, numSamples, { blockSize == 0 ? 64 : blockSize },
            [&] (juce::AudioBuffer<float>& block, int start)
            {
                if (blockIndex % 5 == 4)
                {
                    const auto odd = (blockIndex / 5) % 2 == 1;
                    setParameter (processor, "mix", odd ? 60.0f : 100.0f);
                    setParameter (processor, "registration", odd ? 0.1f : 0.9f);
                    setParameter (processor, "fullorgan", odd ? 1.0f : 0.0f);
                    setParameter (processor, "level", odd ? 0.0f : -12.0f);
                }
                for (int channel = 0; channel < channels; ++channel)
                    block.copyFrom (channel, 0, line.data() + start, block.getNumSamples());
            },
            [&] (juce::AudioBuffer<float>& block, juce::MidiBuffer&)
            {
                const auto before = heapCalls();
                {
                    const CountingScope scope;
                    if (blockSize == 0)
                        processor.processBlock (empty, midi);
                    processor.processBlock (block, midi);
                }
                calls += heapCalls() - before;
            },
            [&] (const juce::AudioBuffer<float>&, int)
            {
                sawTracking = sawTracking || engine.tracked() > 0.0f;
                ++blockIndex;
            });

        EXPECT_EQ (calls, 0) << "block size " << blockSize;
        EXPECT_TRUE (sawTracking) << "block size " << blockSize << ": the note must have been tracked";
    }
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto layout : { Layout::mono, Layout::monoToStereo, Layout::stereo })
        for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            all.push_back ({ layout, rate });
    return all;
}

INSTANTIATE_TEST_SUITE_P (LayoutsAndRates,
                          RealTimeSafety,
                          ::testing::ValuesIn (cases()),
                          [] (const auto& testInfo)
                          {
                              return std::string (layoutName (testInfo.param.layout)) +
                                     std::to_string (static_cast<int> (testInfo.param.sampleRate));
                          });

} // namespace
} // namespace orvalen::enginetest
