// The voice's shortcuts (increments and fades kept per pitch, amplitudes and the partials that sound kept
// per registration and fades, fades of 1 without a division, partials with a zero amplitude or fade left out, nothing
// but the phases at a zero drive, one tanh when both sums agree) against the plain voice that computes everything on
// every sample. The outputs agree to the bit, except that a zero may come back as +0 where the plain voice gives -0,
// and every phase agrees to the bit.
#include "ExactlyEqual.h"
#include "OrganVoice.h"
#include "PlainOrganVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

namespace
{
using orvalen::exactlyEqual;
using orvalen::OrganVoice;
using orvalen::StereoSample;

template <typename Value>
auto bitsOf (Value value)
{
    std::conditional_t<sizeof (Value) == 4, std::uint32_t, std::uint64_t> bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// Equal bits, two zeros of any sign, or two NaNs.
bool agrees (float fast, float plain)
{
    return bitsOf (fast) == bitsOf (plain) || (exactlyEqual (fast, 0.0f) && exactlyEqual (plain, 0.0f)) ||
           (std::isnan (fast) && std::isnan (plain));
}

struct Inputs
{
    double frequencyHz;
    float envelope;
    float registration;
    float fullOrgan;
    float levelGain;
    double sampleRate;
};

// Rises from exactly 0 and falls back to exactly 0 once every `period` samples, like the organ envelope
// at the gate's edges.
float pulse (int n, int period)
{
    const int position = n % period;
    if (position >= period / 2)
        return 0.0f;
    return static_cast<float> (std::sin (3.141592653589793 * position / (period / 2)));
}

// A frequency that glides from one note to the next every 0.1 s.
double melody (int n, double sampleRate)
{
    constexpr double notes[] = { 110.0, 329.6, 196.0, 82.41, 523.25 };
    const auto noteLength = static_cast<int> (0.1 * sampleRate);
    const auto glide = static_cast<int> (0.012 * sampleRate);
    const int index = n / noteLength;
    const double from = notes[index % 5];
    const double to = notes[(index + 1) % 5];
    const int into = n % noteLength;
    return into < glide ? from + (to - from) * into / glide : to;
}

struct Case
{
    const char* name;
    int length;
    std::function<Inputs (int)> inputs;
};

TEST (OrganVoiceFastPath, AgreesWithThePlainVoice)
{
    const Case cases[] = {
        { "default registration through gate edges, gliding, 48 kHz", 48000,
          [] (int n) { return Inputs { melody (n, 48000.0), pulse (n, 6000), 0.65f, 0.0f, 0.5f, 48000.0 }; } },
        { "full organ and registration ramps through 0 and 1, 44.1 kHz", 44100,
          [] (int n)
          {
              const auto ramp = static_cast<float> (std::abs (std::fmod (n / 1764.0, 2.0) - 1.0));
              const auto registration = n % 9000 < 3000 ? 0.0f : 1.0f - ramp;
              return Inputs { melody (n, 44100.0), pulse (n, 5000), registration, ramp, 1.5f, 44100.0 };
          } },
        { "upper partials fading and cut off, 22.05 kHz", 22050,
          [] (int n)
          {
              const double hz = 900.0 + 600.0 * n / 22050.0;
              return Inputs { hz, pulse (n, 2000), 1.0f, n < 11025 ? 1.0f : 0.0f, 2.0f, 22050.0 };
          } },
        { "upper partials cut off, then back, under a steady registration, 22.05 kHz", 22050,
          [] (int n)
          {
              const double hz = 600.0 + 900.0 * std::abs (1.0 - 2.0 * (n % 11025) / 11025.0);
              return Inputs { hz, pulse (n, 2000), 1.0f, 1.0f, 2.0f, 22050.0 };
          } },
        { "level 0 and a tiny drive, 96 kHz", 48000,
          [] (int n)
          {
              const float level = n % 4000 < 1500 ? 0.0f : (n % 4000 < 2500 ? 1.0e-30f : 1.0f);
              return Inputs { melody (n, 96000.0), 1.0f, 0.4f, 1.0f, level, 96000.0 };
          } },
        { "the rate changing under a steady pitch", 20000,
          [] (int n)
          { return Inputs { 220.0, pulse (n, 3000), 0.8f, 1.0f, 1.0f, (n / 1000) % 2 == 0 ? 48000.0 : 192000.0 }; } },
        { "frequencies below zero, beyond the rate and too small for a normal quotient", 6000,
          [] (int n)
          {
              constexpr double frequencies[] = { 220.0, -300.0, 70000.0, 1.0e-310, 330.0, 1.0e300 };
              return Inputs { frequencies[n / 1000], pulse (n, 700), 0.9f, 1.0f, 1.0f, 48000.0 };
          } },
        { "registration beyond its range at a zero envelope", 4000,
          [] (int n) { return Inputs { 440.0, n < 1000 ? 1.0f : 0.0f, 1.0e20f, 0.0f, 1.0f, 48000.0 }; } },
        { "a frequency that is not a number", 4000,
          [] (int n)
          {
              const double hz = n >= 1000 && n < 1010 ? std::numeric_limits<double>::quiet_NaN() : 261.6;
              return Inputs { hz, pulse (n, 800), 0.5f, 0.0f, 1.0f, 48000.0 };
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrganVoice voice;
        orvalen::test::PlainOrganVoice plain;
        int sounding = 0;
        for (int n = 0; n < c.length; ++n)
        {
            const auto in = c.inputs (n);
            const auto fast = voice.renderSample (in.frequencyHz, in.envelope, in.registration, in.fullOrgan,
                                                  in.levelGain, in.sampleRate);
            const auto expected = plain.renderSample (in.frequencyHz, in.envelope, in.registration, in.fullOrgan,
                                                      in.levelGain, in.sampleRate);
            ASSERT_TRUE (agrees (fast.left, expected.left))
                << "sample " << n << ": " << fast.left << " against " << expected.left;
            ASSERT_TRUE (agrees (fast.right, expected.right))
                << "sample " << n << ": " << fast.right << " against " << expected.right;
            for (std::size_t k = 0; k < OrganVoice::numPartials; ++k)
                ASSERT_EQ (bitsOf (voice.getPhases()[k]), bitsOf (plain.getPhases()[k]))
                    << "sample " << n << ", partial " << k + 1;
            sounding += exactlyEqual (expected.left, 0.0f) ? 0 : 1;
        }
        EXPECT_GT (sounding, c.length / 10);
    }
}

} // namespace
