#include "OrganVoice.h"

#include <algorithm>
#include <cmath>

namespace orvalen
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr std::array<double, OrganVoice::numPartials> multiples { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
// Centre partials use 0.7071 as written, so that left and right stay bit-identical.
constexpr std::array<float, OrganVoice::numPartials> leftGains {
    0.7071f, 0.7071f, 0.7071f, 0.93f, 0.7071f, 0.38f, 0.85f
};
constexpr std::array<float, OrganVoice::numPartials> rightGains { 0.7071f, 0.7071f, 0.7071f, 0.38f,
                                                                  0.7071f, 0.93f,   0.52f };
} // namespace

void OrganVoice::reset() noexcept
{
    phases.fill (0.0);
}

double OrganVoice::aliasFade (double partialHz, double sampleRate) noexcept
{
    const double q = (0.48 * sampleRate - partialHz) / (0.08 * sampleRate);
    return q < 0.0 ? 0.0 : std::min (1.0, q);
}

StereoSample OrganVoice::renderSample (double frequencyHz,
                                       float envelope,
                                       float registration,
                                       float fullOrgan,
                                       float levelGain,
                                       double sampleRate) noexcept
{
    const float r = registration;
    const float F = fullOrgan;
    const std::array<float, numPartials> amplitudes { 0.42f * F,       1.0f,           0.6f * r,
                                                      (0.22f * F) * r, (0.3f * r) * r, (0.15f * F) * r,
                                                      (0.1f * F) * r };

    float left = 0.0f;
    float right = 0.0f;

    for (std::size_t k = 0; k < numPartials; ++k)
    {
        const double partialHz = multiples[k] * frequencyHz;
        const auto fade = static_cast<float> (aliasFade (partialHz, sampleRate));
        const auto s = static_cast<float> (std::sin (twoPi * phases[k]));

        const double advanced = phases[k] + partialHz / sampleRate;
        phases[k] = advanced - std::floor (advanced);

        const float v = (s * amplitudes[k]) * fade;
        left += leftGains[k] * v;
        right += rightGains[k] * v;
    }

    const float drive = ((envelope * 0.72f) * levelGain) / (1.0f + 0.35f * F);
    return { std::tanh (drive * left), std::tanh (drive * right) };
}

} // namespace orvalen
