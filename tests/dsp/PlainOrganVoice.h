#pragma once

#include "OrganVoice.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvalen::test
{

// The voice computed the straightforward way, kept as the yardstick for the fast one: on every sample
// seven sines, seven fades with their divisions and two tanh, whatever the envelope. Same interface as
// OrganVoice, so that a chain can be built on either.
class PlainOrganVoice
{
public:
    void reset() noexcept { phases.fill (0.0); }

    StereoSample renderSample (double frequencyHz,
                               float envelope,
                               float registration,
                               float fullOrgan,
                               float levelGain,
                               double sampleRate) noexcept
    {
        static constexpr std::array<double, 7> multiples { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
        static constexpr std::array<float, 7> leftGains { 0.7071f, 0.7071f, 0.7071f, 0.93f, 0.7071f, 0.38f, 0.85f };
        static constexpr std::array<float, 7> rightGains { 0.7071f, 0.7071f, 0.7071f, 0.38f, 0.7071f, 0.93f, 0.52f };

        const float r = registration;
        const float F = fullOrgan;
        const std::array<float, 7> amplitudes { 0.42f * F,       1.0f,           0.6f * r,
                                                (0.22f * F) * r, (0.3f * r) * r, (0.15f * F) * r,
                                                (0.1f * F) * r };
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t k = 0; k < phases.size(); ++k)
        {
            const double partialHz = multiples[k] * frequencyHz;
            const double q = (0.48 * sampleRate - partialHz) / (0.08 * sampleRate);
            const auto fade = static_cast<float> (q < 0.0 ? 0.0 : std::min (1.0, q));
            const auto s = static_cast<float> (std::sin (6.283185307179586 * phases[k]));

            const double advanced = phases[k] + partialHz / sampleRate;
            phases[k] = advanced - std::floor (advanced);

            const float v = (s * amplitudes[k]) * fade;
            left += leftGains[k] * v;
            right += rightGains[k] * v;
        }

        const float drive = ((envelope * 0.72f) * levelGain) / (1.0f + 0.35f * F);
        return { std::tanh (drive * left), std::tanh (drive * right) };
    }

    const std::array<double, 7>& getPhases() const noexcept { return phases; }

private:
    std::array<double, 7> phases {};
};

} // namespace orvalen::test
