#pragma once

#include <array>

namespace orvalen
{

struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

// Additive organ voice: seven sine partials at fixed multiples of the tracked pitch, weighted by the
// registration and the full-organ switch, faded out towards Nyquist, panned, driven into a tanh.
class OrganVoice
{
public:
    static constexpr int numPartials = 7;

    void reset() noexcept;

    // Renders one sample and advances every partial's phase by one sample, even when silent.
    StereoSample renderSample (double frequencyHz,
                               float envelope,
                               float registration,
                               float fullOrgan,
                               float levelGain,
                               double sampleRate) noexcept;

    // Gain of a partial at the given frequency: 1 up to 40 % of the rate, falling linearly to 0 at 48 %.
    static double aliasFade (double partialHz, double sampleRate) noexcept;

private:
    std::array<double, numPartials> phases {};
};

} // namespace orvalen
