/*
 * Sets up and drives a stereo reverb whose delay network comes in interchangeable renderings that
 * work on the same Network state. Parameters become ramp targets, and updateSteadiness() copies
 * those targets so that blocks with no ramp running can use constants, while processRamping()
 * steps the ramps per sample. Either path calls the network through processNetwork, which
 * useInstructionSet() picks, and skips it while the lines hold only zeros and zeros come in.
 * Network points into combStorage and allPassStorage, so setSampleRate(), which may reallocate
 * them, must also renew the pointers, masks and write positions.
 */
#include "Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalen
{

namespace
{
using reverbNetwork::allPassLanes;
using reverbNetwork::combLanes;
using reverbNetwork::Network;
using reverbNetwork::numAllPasses;
using reverbNetwork::numCombs;

// Delay lengths at 44.1 kHz; the right channel's are longer by the stereo spread.
constexpr int combTunings[numCombs] { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allPassTunings[numAllPasses] { 556, 441, 341, 225 };
constexpr int stereoSpread = 23;
constexpr double rampSeconds = 0.01;

// juce::approximatelyEqual for floats with its default tolerances.
bool approximatelyEqual (float a, float b) noexcept
{
    // The difference of two equal infinities is NaN, which would fail both tolerance tests below,
    // so non-finite values are compared exactly.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return exactlyEqual (a, b);
    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

bool isFrozen (float freezeMode) noexcept
{
    return freezeMode >= 0.5f;
}

// JUCE's lengths: the truncated rate times the tuning, divided by 44100 in integers. One sample at least,
// where JUCE's would be empty.
int delayLength (double sampleRate, int tuning) noexcept
{
    const auto rate = static_cast<std::int64_t> (sampleRate);
    // At 48 kHz, tuning 1116 gives 48000 * 1116 / 44100 = 1214 samples, the fraction dropped.
    return static_cast<int> (std::max<std::int64_t> (1, rate * tuning / 44100));
}

// The smallest power of two above every delay.
int rowsFor (int longestDelay) noexcept
{
    int rows = 1;
    // A delay equal to a power of two moves up to the next one: 1023 gives 1024 rows, 1024 gives
    // 2048.
    while (rows <= longestDelay)
        rows *= 2;
    return rows;
}

// A history of `rows` rows of `lanes` floats, with its first row at the start of a cache line.
float* alignedHistory (std::vector<float>& storage, int rows, int lanes)
{
    constexpr std::size_t alignment = 64;
    // The 16 spare floats leave room to move the start forward to a 64-byte boundary.
    storage.assign (static_cast<std::size_t> (rows * lanes) + alignment / sizeof (float), 0.0f);
    auto* const start = storage.data();
    const auto misalignment = reinterpret_cast<std::uintptr_t> (start) % alignment;
    // A start 16 bytes past a boundary skips (64 - 16) / 4 = 12 floats.
    return misalignment == 0 ? start : start + (alignment - misalignment) / sizeof (float);
}
} // namespace

//==============================================================================
void Reverb::Ramp::reset (double sampleRate, double seconds) noexcept
{
    stepsToTarget = static_cast<int> (std::floor (seconds * sampleRate));
    current = target;
    countdown = 0;
}

void Reverb::Ramp::setTargetValue (float value) noexcept
{
    // Compared with the target, not the current value, so repeating the same parameters during a
    // ramp doesn't restart it.
    if (approximatelyEqual (value, target))
        return;
    // Before the first reset() there are no steps to take, so the value jumps. The constructor's
    // setParameters() relies on this.
    if (stepsToTarget <= 0)
    {
        current = target = value;
        countdown = 0;
        return;
    }
    target = value;
    // A change during a ramp sets off from the value reached so far and takes the full number of
    // steps again. From 0 to 1 in 441 steps, each step is about 0.00227; getNextValue() lands on
    // the target itself at the last one, so rounding doesn't remain.
    countdown = stepsToTarget;
    step = (target - current) / static_cast<float> (countdown);
}

//==============================================================================
Reverb::Reverb()
{
    useInstructionSet (widestInstructionSet());
    // Comes before setSampleRate(), while the ramps have no length, so a new reverb starts at its
    // defaults instead of gliding to them from zero.
    setParameters (Parameters {});
    setSampleRate (44100.0);
}

void Reverb::setParameters (const Parameters& newParameters) noexcept
{
    const float wet = newParameters.wetLevel * 3.0f;
    dryGain.setTargetValue (newParameters.dryLevel * 2.0f);
    // wetGain1 scales a channel's own network output and wetGain2 the other channel's. A wet level
    // of 0.33 gives wet = 0.99: width 1 makes the gains 0.99 and 0, width 0 makes both 0.495, so
    // the wet sound is the same on both sides.
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParameters.width));
    // Not ramped: the network's input changes level from the next sample on. Zero while frozen, so
    // nothing new joins what circulates.
    gain = isFrozen (newParameters.freezeMode) ? 0.0f : 0.015f;

    if (isFrozen (newParameters.freezeMode))
    {
        // With no damping and a feedback of 1, each comb writes back what it reads, apart from the
        // rounding in undenormalise().
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (newParameters.damping * 0.4f);
        // Room sizes from 0 to 1 give feedback from 0.7 to 0.98, below 1, so the combs die away.
        feedback.setTargetValue (newParameters.roomSize * 0.28f + 0.7f);
    }
    updateSteadiness();
}

void Reverb::setSampleRate (double sampleRate)
{
    int longestComb = 0;
    for (int j = 0; j < numCombs; ++j)
        for (int channel = 0; channel < 2; ++channel)
        {
            const int lane = 2 * j + channel;
            const int delay = delayLength (sampleRate, combTunings[j] + channel * stereoSpread);
            // Lane 1 at 44.1 kHz has a delay of 1139, stored as 1139 * 16 - 1 = 18223. From write
            // position 0, with a mask of 32767, it reads at 14545, which is lane 1 of row 909, and
            // 909 is 2048 - 1139.
            network.combDelays[lane] = delay * combLanes - lane;
            longestComb = std::max (longestComb, delay);
        }

    int longestAllPass = 0;
    for (int j = 0; j < numAllPasses; ++j)
        for (int channel = 0; channel < 2; ++channel)
        {
            const int lane = 2 * j + channel;
            const int delay = delayLength (sampleRate, allPassTunings[j] + channel * stereoSpread);
            network.allPassDelays[lane] = delay * allPassLanes - lane;
            longestAllPass = std::max (longestAllPass, delay);
        }

    const int combRows = rowsFor (longestComb);
    const int allPassRows = rowsFor (longestAllPass);
    network.combs = alignedHistory (combStorage, combRows, combLanes);
    // Rows and lanes are both powers of two, so the mask is all ones: 2048 * 16 - 1 = 32767.
    network.combMask = combRows * combLanes - 1;
    network.allPasses = alignedHistory (allPassStorage, allPassRows, allPassLanes);
    network.allPassMask = allPassRows * allPassLanes - 1;
    // The write positions must go back to zero too, since an old one could lie beyond a shorter
    // history.
    reset();

    for (auto* ramp : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        ramp->reset (sampleRate, rampSeconds);
    updateSteadiness();
}

void Reverb::reset() noexcept
{
    std::fill (combStorage.begin(), combStorage.end(), 0.0f);
    std::fill (allPassStorage.begin(), allPassStorage.end(), 0.0f);
    // The low-pass states feed the combs, so silence needs them cleared as well as the histories.
    // Ramps are left running.
    std::fill (std::begin (network.combLast), std::end (network.combLast), 0.0f);
    network.combWrite = 0;
    network.allPassWrite = 0;
    holdsSilence = true;
}

bool Reverb::useInstructionSet (InstructionSet set) noexcept
{
    if (! isAvailable (set))
        return false;

    switch (set)
    {
#if defined(__SSE2__)
        case InstructionSet::sse2:
            processNetwork = reverbNetwork::processSse2;
            break;
#endif
#if ORVALEN_AVX2_KERNELS
        case InstructionSet::avx2:
            processNetwork = reverbNetwork::processAvx2;
            break;
#endif
        case InstructionSet::plain:
        default:
            processNetwork = reverbNetwork::processPlain;
            break;
    }
    // The network's contents stay as they are, so a tail carries on through the switch.
    instructionSet = set;
    return true;
}

void Reverb::updateSteadiness() noexcept
{
    // Has to be brought up to date after each change to the ramps, because processStereo() chooses
    // its loop by this flag.
    ramping = damping.isRamping() || feedback.isRamping() || dryGain.isRamping() || wetGain1.isRamping() ||
              wetGain2.isRamping();
    steadyDamping = damping.getTargetValue();
    steadyFeedback = feedback.getTargetValue();
    steadyDry = dryGain.getTargetValue();
    steadyWet1 = wetGain1.getTargetValue();
    steadyWet2 = wetGain2.getTargetValue();
    // Zero times an infinity or NaN is NaN, so with such a coefficient a silent network wouldn't
    // stay silent.
    steadyKeepsSilence = std::isfinite (steadyDamping) && std::isfinite (steadyFeedback);
}

// As processStereo, with every ramp stepped on every sample in juce::Reverb's order.
void Reverb::processRamping (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float dryLeft = left[i];
        const float dryRight = right[i];
        const float input = (dryLeft + dryRight) * gain;
        // Both ramps step even when the network is skipped, so their timing doesn't depend on the
        // signal.
        const float damp = damping.getNextValue();
        const float feedbackLevel = feedback.getNextValue();

        StereoSample out;
        const bool keepsSilence = std::isfinite (damp) && std::isfinite (feedbackLevel);
        if (! (holdsSilence && keepsSilence && exactlyEqual (dryLeft, 0.0f) && exactlyEqual (dryRight, 0.0f)))
        {
            out = processNetwork (network, input, damp, feedbackLevel);
            // Stays false until reset(), even if the tail has since faded to zeros.
            holdsSilence = false;
        }

        const float dry = dryGain.getNextValue();
        const float wet1 = wetGain1.getNextValue();
        const float wet2 = wetGain2.getNextValue();
        left[i] = out.left * wet1 + out.right * wet2 + dryLeft * dry;
        right[i] = out.right * wet1 + out.left * wet2 + dryRight * dry;
    }
    // A ramp may have ended within this block, in which case the next one can use the steady loop.
    updateSteadiness();
}

//==============================================================================
namespace reverbNetwork
{

namespace
{
// JUCE's guard against denormals on Intel processors, which also rounds away anything far below 0.1.
float undenormalise (float value) noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    // Near 0.1 floats lie about 7.5e-9 apart, so 1e-9 vanishes in the sum and comes back as 0. The
    // two steps must not be merged, as fast-math options would allow.
    value += 0.1f;
    value -= 0.1f;
#endif
    return value;
}
} // namespace

StereoSample processPlain (Network& network, float input, float damp, float feedback) noexcept
{
    const float keep = 1.0f - damp;
    float* const combRow = network.combs + network.combWrite;
    float combOutput[combLanes];
    for (int lane = 0; lane < combLanes; ++lane)
    {
        // The difference may be negative; the mask wraps it to the end of the history.
        const float output = network.combs[(network.combWrite - network.combDelays[lane]) & network.combMask];
        const float last = undenormalise (output * keep + network.combLast[lane] * damp);
        network.combLast[lane] = last;
        combRow[lane] = undenormalise (input + last * feedback);
        // The sum takes the delayed value before damping; the low-pass acts only on what is fed
        // back.
        combOutput[lane] = output;
    }
    network.combWrite = (network.combWrite + combLanes) & network.combMask;

    float value[2] { 0.0f, 0.0f };
    for (int j = 0; j < numCombs; ++j)
        for (int channel = 0; channel < 2; ++channel)
            value[channel] += combOutput[2 * j + channel];

    float* const allPassRow = network.allPasses + network.allPassWrite;
    for (int lane = 0; lane < allPassLanes; ++lane)
    {
        float& channelValue = value[lane % 2];
        const float buffered =
            network.allPasses[(network.allPassWrite - network.allPassDelays[lane]) & network.allPassMask];
        // Stored before channelValue is replaced, as both lines need the all-pass's input. Input 1
        // with buffered 0.5 stores 1.25 and passes -0.5 on to the channel's next all-pass, two
        // lanes further.
        allPassRow[lane] = undenormalise (channelValue + buffered * 0.5f);
        channelValue = buffered - channelValue;
    }
    network.allPassWrite = (network.allPassWrite + allPassLanes) & network.allPassMask;

    return { value[0], value[1] };
}

#if defined(__SSE2__)
namespace
{
__m128 undenormalise (__m128 value) noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    const __m128 tenth = _mm_set1_ps (0.1f);
    value = _mm_sub_ps (_mm_add_ps (value, tenth), tenth);
#endif
    return value;
}

float readLane (const float* history, std::int32_t write, std::int32_t delay, std::int32_t mask) noexcept
{
    return history[(write - delay) & mask];
}
} // namespace

StereoSample processSse2 (Network& network, float input, float damp, float feedback) noexcept
{
    const __m128 inputs = _mm_set1_ps (input);
    const __m128 damps = _mm_set1_ps (damp);
    const __m128 keeps = _mm_set1_ps (1.0f - damp);
    const __m128 feedbacks = _mm_set1_ps (feedback);

    // Four combs' lanes to a register, as left j, right j, left j + 1, right j + 1. Only lanes 0 and 1 of
    // the sum count: they add up each channel's combs in comb order.
    const float* const combs = network.combs;
    const auto write = network.combWrite;
    const auto mask = network.combMask;
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
    for (int lane = 0; lane < combLanes; lane += 4)
    {
        const std::int32_t* const delays = network.combDelays + lane;
        // Each lane has its own delay and so its own row, hence four separate reads.
        const __m128 output =
            _mm_setr_ps (readLane (combs, write, delays[0], mask), readLane (combs, write, delays[1], mask),
                         readLane (combs, write, delays[2], mask), readLane (combs, write, delays[3], mask));
        const __m128 last = undenormalise (
            _mm_add_ps (_mm_mul_ps (output, keeps), _mm_mul_ps (_mm_loadu_ps (network.combLast + lane), damps)));
        _mm_storeu_ps (network.combLast + lane, last);
        _mm_storeu_ps (network.combs + write + lane, undenormalise (_mm_add_ps (inputs, _mm_mul_ps (last, feedbacks))));
        sum = _mm_add_ps (sum, output);
        // Brings lanes 2 and 3, comb j + 1, down onto lanes 0 and 1, after comb j has been added.
        sum = _mm_add_ps (sum, _mm_movehl_ps (output, output));
    }
    network.combWrite = (write + combLanes) & mask;

    // Both channels' all-passes side by side in lanes 0 and 1.
    const float* const allPasses = network.allPasses;
    const auto allPassWrite = network.allPassWrite;
    const auto allPassMask = network.allPassMask;
    const __m128 half = _mm_set1_ps (0.5f);
    __m128 value = sum;
#pragma GCC unroll 4
    for (int lane = 0; lane < allPassLanes; lane += 2)
    {
        const std::int32_t* const delays = network.allPassDelays + lane;
        const __m128 buffered =
            _mm_unpacklo_ps (_mm_set_ss (readLane (allPasses, allPassWrite, delays[0], allPassMask)),
                             _mm_set_ss (readLane (allPasses, allPassWrite, delays[1], allPassMask)));
        const __m128 stored = undenormalise (_mm_add_ps (value, _mm_mul_ps (buffered, half)));
        // Writes two floats only; a full register at lane 6 would run over into the next row.
        _mm_storel_pi (reinterpret_cast<__m64*> (network.allPasses + allPassWrite + lane), stored);
        value = _mm_sub_ps (buffered, value);
    }
    network.allPassWrite = (allPassWrite + allPassLanes) & allPassMask;

    return { _mm_cvtss_f32 (value), _mm_cvtss_f32 (_mm_shuffle_ps (value, value, 1)) };
}
#endif

} // namespace reverbNetwork

} // namespace orvalen
