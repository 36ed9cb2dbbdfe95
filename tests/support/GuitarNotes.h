#pragma once

// Single guitar notes as a pickup delivers them, free of any framework, for the tests and measurements
// of the pitch tracker: a stiff string's partials (each a little sharp of its harmonic and the higher
// ones dying sooner), shaped by where it was picked and where the pickup sits, a little sharp during the
// attack, with the pick's scrape on top, damped by the hand at the end, over the mains hum and hiss of a
// real rig. The same arguments always give the same samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace orvalen::test
{

struct GuitarNote
{
    double frequencyHz = 110.0;
    float peak = 0.5f;
    // Before the hand damps the string, and the length of the signal after that.
    double ringSeconds = 0.6;
    double dampedSeconds = 0.15;
    // Distance of the pick and of the pickup from the bridge, as a share of the string's length: a
    // pickup near the bridge leaves the fundamental weaker than the next few partials.
    double pickPosition = 0.15;
    double pickupPosition = 0.25;
    // Stretch of the partials: partial n sits at n f sqrt(1 + B n^2).
    double inharmonicity = 1.0e-4;
    // How sharp the string sounds at the very start, in cents, relaxing over 80 ms.
    double attackCents = 12.0;
    // Level of the pick's scrape relative to the note's peak.
    float pickNoise = 0.3f;
    std::uint32_t seed = 1;
};

// The noise of the rig, present before, during and after the note: 50 Hz hum with its harmonics and
// white hiss, each given by its peak level.
struct RigNoise
{
    float humPeak = 0.0f;
    float hissPeak = 0.0f;
    std::uint32_t seed = 7;
};

class NoiseSource
{
public:
    explicit NoiseSource (std::uint32_t seed) : state (seed == 0 ? 0x9e3779b9u : seed) {}

    // Uniform in [-1, 1).
    double next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state;
};

inline std::vector<float> guitarNote (double sampleRate, const GuitarNote& note)
{
    constexpr double pi = 3.141592653589793;
    const auto ringSamples = static_cast<int> (note.ringSeconds * sampleRate);
    const auto length = ringSamples + static_cast<int> (note.dampedSeconds * sampleRate);
    std::vector<double> out (static_cast<std::size_t> (std::max (0, length)), 0.0);
    NoiseSource random (note.seed);

    // A low E rings about 5 s, the top of the neck about 1.5 s; partial n dies (1 + n^2 / 40) times sooner.
    std::vector<double> sharpness (out.size());
    for (std::size_t i = 0; i < sharpness.size(); ++i)
        sharpness[i] =
            std::pow (2.0, note.attackCents / 1200.0 * std::exp (-static_cast<double> (i) / (0.08 * sampleRate)));

    const double fundamentalDecay = std::clamp (5.0 * std::sqrt (82.0 / note.frequencyHz), 1.5, 5.0);
    for (int n = 1; n * note.frequencyHz < 5000.0; ++n)
    {
        const double partialHz = n * note.frequencyHz * std::sqrt (1.0 + note.inharmonicity * n * n);
        if (partialHz > 0.45 * sampleRate)
            break;
        // A velocity pickup under a string plucked at one point: each partial's level goes with sin(pi n p)
        // at the pick and sin(pi n q) at the pickup, over n.
        const double level = std::sin (pi * n * note.pickPosition) * std::sin (pi * n * note.pickupPosition) / n;
        const double decay = fundamentalDecay / (1.0 + n * n / 40.0);
        double phase = 2.0 * pi * (0.5 + 0.5 * random.next());
        const double step = std::exp (-1.0 / (decay * sampleRate));
        double envelope = level;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            out[i] += envelope * std::sin (phase);
            envelope *= step;
            phase += 2.0 * pi * partialHz * sharpness[i] / sampleRate;
        }
    }

    // The pick leaves the string over half a millisecond; the hand then damps it within about 20 ms.
    const double releaseSamples = 0.0005 * sampleRate;
    for (int i = 0; i < length; ++i)
    {
        auto& sample = out[static_cast<std::size_t> (i)];
        sample *= std::min (1.0, (i + 1) / releaseSamples);
        if (i >= ringSamples)
            sample *= std::exp (-(i - ringSamples) / (0.02 * sampleRate));
    }

    double peak = 0.0;
    for (const auto sample : out)
        peak = std::max (peak, std::abs (sample));
    const double gain = peak > 0.0 ? note.peak / peak : 0.0;

    // The scrape: bright noise over the first 4 ms, fading fast.
    double previous = 0.0;
    const auto scrapeSamples = std::min (length, static_cast<int> (0.004 * sampleRate));
    for (int i = 0; i < scrapeSamples; ++i)
    {
        const double white = random.next();
        const double bright = white - previous;
        previous = white;
        out[static_cast<std::size_t> (i)] =
            out[static_cast<std::size_t> (i)] * gain +
            0.5 * note.pickNoise * note.peak * bright * std::exp (-i / (0.001 * sampleRate));
    }
    for (auto i = static_cast<std::size_t> (std::max (0, scrapeSamples)); i < out.size(); ++i)
        out[i] *= gain;

    return std::vector<float> (out.begin(), out.end());
}

// Adds the rig's hum and hiss to every sample of signal.
inline void addRigNoise (std::vector<float>& signal, double sampleRate, const RigNoise& rig)
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double harmonics[] = { 1.0, 0.5, 0.35, 0.2, 0.1 };
    NoiseSource random (rig.seed);
    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        double hum = 0.0;
        for (std::size_t h = 0; h < std::size (harmonics); ++h)
            hum += harmonics[h] *
                   std::sin (twoPi * 50.0 * static_cast<double> (h + 1) * t + 0.7 * static_cast<double> (h));
        signal[i] += static_cast<float> (rig.humPeak / 2.15 * hum + rig.hissPeak * random.next());
    }
}

// The two rigs the pitch tracker is measured and tested on: a string on the neck pickup of a quiet rig,
// and one on the bridge pickup (weak fundamental, a stiffer string, a hard pick) of a rig whose hum sits
// above the plug-in's default gate.
inline GuitarNote neckPickup (double frequencyHz)
{
    GuitarNote note;
    note.frequencyHz = frequencyHz;
    return note;
}

constexpr RigNoise quietRig { 0.0003f, 0.0002f, 3 };

inline GuitarNote bridgePickup (double frequencyHz)
{
    GuitarNote note;
    note.frequencyHz = frequencyHz;
    note.pickPosition = 0.12;
    note.pickupPosition = 0.1;
    note.inharmonicity = 3.0e-4;
    note.attackCents = 20.0;
    note.pickNoise = 0.6f;
    note.seed = 5;
    return note;
}

constexpr RigNoise hummingRig { 0.0015f, 0.0006f, 4 };

// A tracked pitch within this of the played note counts as in tune.
constexpr double inTuneCents = 50.0;

inline double centsBetween (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}

} // namespace orvalen::test
