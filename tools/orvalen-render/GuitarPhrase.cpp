#include "GuitarPhrase.h"

#include <array>
#include <cmath>
#include <vector>

namespace orvalen::render
{

namespace
{

enum class Articulation
{
    pick,
    hammerOn, // a quick re-pluck by the fretting finger: new pitch, weak excitation
    slide,    // the finger moves along the string: the pitch glides, nothing is plucked
    mute
};

struct PhraseEvent
{
    double seconds;
    int midiNote;
    Articulation articulation;
    float level;
};

constexpr std::array<PhraseEvent, 28> phrase { {
    { 0.00, 40, Articulation::pick, 0.95f }, // low E
    { 0.80, 43, Articulation::pick, 0.80f },     { 1.15, 45, Articulation::hammerOn, 0.45f },
    { 1.55, 0, Articulation::mute, 0.0f },       { 1.90, 47, Articulation::pick, 0.80f },
    { 2.25, 50, Articulation::pick, 0.85f },     { 2.65, 52, Articulation::slide, 0.0f },
    { 3.35, 55, Articulation::pick, 0.85f },     { 3.70, 57, Articulation::pick, 0.75f },
    { 4.05, 59, Articulation::hammerOn, 0.45f }, { 4.45, 0, Articulation::mute, 0.0f },
    { 4.80, 62, Articulation::pick, 0.85f },     { 5.15, 64, Articulation::pick, 0.80f },
    { 5.50, 67, Articulation::hammerOn, 0.50f }, { 5.85, 69, Articulation::slide, 0.0f },
    { 6.60, 0, Articulation::mute, 0.0f },       { 6.95, 71, Articulation::pick, 0.80f },
    { 7.30, 74, Articulation::pick, 0.85f },     { 7.65, 76, Articulation::slide, 0.0f },
    { 8.30, 79, Articulation::pick, 0.85f },     { 8.65, 81, Articulation::hammerOn, 0.55f },
    { 9.00, 83, Articulation::slide, 0.0f },     { 9.60, 0, Articulation::mute, 0.0f },
    { 9.95, 88, Articulation::pick, 0.90f }, // high E, 24th fret
    { 11.00, 0, Articulation::mute, 0.0f },      { 11.30, 40, Articulation::pick, 1.00f },
    { 12.90, 0, Articulation::mute, 0.0f },      { 13.40, 0, Articulation::mute, 0.0f }, // end of the phrase
} };

double frequencyOf (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// Fixed-seed noise so the phrase never changes between runs or machines.
class Noise
{
public:
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (static_cast<double> (state) / 2147483648.0 - 1.0);
    }

private:
    std::uint32_t state = 0x2545f491u;
};

// Karplus-Strong string with a fractional, glidable delay, a two-point averaging loop filter and a
// per-sample loss set from the note's decay time.
class PluckedString
{
public:
    explicit PluckedString (double rate) : sampleRate (rate), line (static_cast<std::size_t> (rate / 50.0) + 4, 0.0f) {}

    void pick (double frequency, float level, Noise& noise)
    {
        std::fill (line.begin(), line.end(), 0.0f);
        previous = 0.0f;
        allpassOutput = 0.0f;
        setFrequency (frequency, 0.0);
        excite (level, 4000.0, noise);
    }

    void hammerOn (double frequency, float level, Noise& noise)
    {
        setFrequency (frequency, 0.0);
        excite (level, 1500.0, noise);
    }

    void setFrequency (double frequency, double glideSeconds)
    {
        targetPeriod = sampleRate / frequency;
        glideSamplesLeft = static_cast<int> (glideSeconds * sampleRate);
        if (glideSamplesLeft == 0)
            period = targetPeriod;

        // Low strings ring for several seconds, the top of the neck for about one and a half.
        decaySeconds = juce::jlimit (1.5, 7.0, 6.0 * std::sqrt (110.0 / frequency));
        // Short loops go round often; a lighter loop filter keeps high notes from dying at once.
        smoothing = static_cast<float> (juce::jlimit (0.1, 0.5, 0.5 * 200.0 / frequency));
        updateLoss();
    }

    void mute()
    {
        decaySeconds = 0.06;
        updateLoss();
    }

    float process() noexcept
    {
        if (glideSamplesLeft > 0)
        {
            period += (targetPeriod - period) / glideSamplesLeft;
            --glideSamplesLeft;
        }

        // An integer delay plus a first-order allpass for the fraction, which keeps every harmonic's
        // level (linear interpolation would damp high notes); the loop filter adds its own delay.
        const auto delay = period - static_cast<double> (smoothing);
        const auto whole = static_cast<std::size_t> (delay - 0.5);
        const auto fraction = delay - static_cast<double> (whole);
        const auto allpass = static_cast<float> ((1.0 - fraction) / (1.0 + fraction));
        const auto size = line.size();
        const auto newer = line[(writeIndex + size - whole) % size];
        const auto older = line[(writeIndex + size - whole - 1) % size];
        const auto delayed = allpass * (newer - allpassOutput) + older;
        allpassOutput = delayed;

        auto value = loss * ((1.0f - smoothing) * delayed + smoothing * previous);
        previous = delayed;

        if (excitationIndex < excitation.size())
            value += excitation[excitationIndex++];

        line[writeIndex] = value;
        writeIndex = (writeIndex + 1) % line.size();
        return value;
    }

private:
    // The loss is applied once per trip round the loop, that is once per period.
    void updateLoss() { loss = static_cast<float> (std::pow (0.001, targetPeriod / (decaySeconds * sampleRate))); }

    // One period of low-passed noise through a pick-position comb: the pick's attack.
    void excite (float level, double cornerHz, Noise& noise)
    {
        const auto brightness =
            static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * cornerHz / sampleRate));
        const auto length = static_cast<std::size_t> (period);
        const auto combDelay = std::max<std::size_t> (1, static_cast<std::size_t> (0.13 * period));
        std::vector<float> burst (length);
        float smoothed = 0.0f;
        for (auto& sample : burst)
        {
            smoothed += (noise.next() - smoothed) * brightness;
            sample = smoothed;
        }

        excitation.assign (length, 0.0f);
        double energy = 0.0;
        for (std::size_t i = 0; i < length; ++i)
        {
            excitation[i] = burst[i] - (i >= combDelay ? burst[i - combDelay] : 0.0f);
            energy += static_cast<double> (excitation[i]) * excitation[i];
        }

        // Equal loudness whatever the period, so the top of the neck is not quieter than the bass.
        const auto gain =
            energy > 0.0 ? static_cast<float> (level / std::sqrt (energy / static_cast<double> (length))) : 0.0f;
        for (auto& sample : excitation)
            sample *= gain * 0.3f;
        excitationIndex = 0;
    }

    double sampleRate;
    std::vector<float> line;
    std::vector<float> excitation;
    std::size_t excitationIndex = 0;
    std::size_t writeIndex = 0;
    double period = 100.0;
    double targetPeriod = 100.0;
    int glideSamplesLeft = 0;
    double decaySeconds = 1.0;
    float loss = 0.999f;
    float smoothing = 0.5f;
    float allpassOutput = 0.0f;
    float previous = 0.0f;
};

// Pickup and cable: a gentle top roll-off; a DC blocker keeps the line centred.
class Pickup
{
public:
    explicit Pickup (double sampleRate)
        : lowpass (static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 5000.0 / sampleRate))),
          dcPole (static_cast<float> (std::exp (-juce::MathConstants<double>::twoPi * 40.0 / sampleRate)))
    {
    }

    float process (float raw) noexcept
    {
        lowpassState += (raw - lowpassState) * lowpass;
        dcOutput = lowpassState - dcInput + dcPole * dcOutput;
        dcInput = lowpassState;
        return dcOutput;
    }

private:
    const float lowpass;
    const float dcPole;
    float lowpassState = 0.0f;
    float dcInput = 0.0f;
    float dcOutput = 0.0f;
};

void normalisePeak (juce::AudioBuffer<float>& buffer, float level)
{
    const auto peak = buffer.getMagnitude (0, 0, buffer.getNumSamples());
    if (peak > 0.0f)
        buffer.applyGain (level / peak);
}

} // namespace

juce::AudioBuffer<float> synthesiseGuitarPhrase (double sampleRate)
{
    const auto totalSamples = static_cast<int> (phrase.back().seconds * sampleRate);
    juce::AudioBuffer<float> buffer (1, totalSamples);
    auto* const out = buffer.getWritePointer (0);

    // Two strings, so a new note can be picked while the previous one is being damped.
    std::array<PluckedString, 2> strings { PluckedString (sampleRate), PluckedString (sampleRate) };
    std::size_t current = 0;
    Noise noise;

    Pickup pickup (sampleRate);

    std::size_t nextEvent = 0;
    for (int i = 0; i < totalSamples; ++i)
    {
        while (nextEvent < phrase.size() && static_cast<int> (phrase[nextEvent].seconds * sampleRate) <= i)
        {
            const auto& event = phrase[nextEvent++];
            switch (event.articulation)
            {
                case Articulation::pick:
                    strings[current].mute();
                    current = 1 - current;
                    strings[current].pick (frequencyOf (event.midiNote), event.level, noise);
                    break;
                case Articulation::hammerOn:
                    strings[current].hammerOn (frequencyOf (event.midiNote), event.level, noise);
                    break;
                case Articulation::slide:
                    strings[current].setFrequency (frequencyOf (event.midiNote), 0.06);
                    break;
                case Articulation::mute:
                    strings[current].mute();
                    break;
            }
        }

        out[i] = pickup.process (strings[0].process() + strings[1].process());
    }

    normalisePeak (buffer, 0.5f);
    return buffer;
}

juce::AudioBuffer<float> synthesisePickedNote (double sampleRate, double frequencyHz, double ringSeconds, float peak)
{
    const auto ringSamples = static_cast<int> (ringSeconds * sampleRate);
    const auto totalSamples = ringSamples + static_cast<int> (0.15 * sampleRate);
    juce::AudioBuffer<float> buffer (1, totalSamples);
    auto* const out = buffer.getWritePointer (0);

    PluckedString string (sampleRate);
    Pickup pickup (sampleRate);
    Noise noise;
    string.pick (frequencyHz, 0.9f, noise);
    for (int i = 0; i < totalSamples; ++i)
    {
        if (i == ringSamples)
            string.mute();
        out[i] = pickup.process (string.process());
    }

    normalisePeak (buffer, peak);
    return buffer;
}

} // namespace orvalen::render
