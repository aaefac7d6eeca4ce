// The square-wave synthesizer: the PC timer's frequencies, band-limited
// edges, and a phase that carries on across a change of pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/SquareSynth.h"

using namespace tallybot;

namespace {

constexpr double Rate = 44100;
constexpr double Pi = 3.14159265358979323846;

std::vector<float> renderAll(SquareSynth& synth, std::size_t n)
{
    std::vector<float> out(n);
    synth.render(out.data(), n);
    return out;
}

// Times (in samples) at which the wave crosses zero, interpolated.
std::vector<double> crossings(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    std::vector<double> t;
    for (std::size_t i = from; i + 1 < to; ++i)
        if ((s[i] < 0) != (s[i + 1] < 0))
            t.push_back(static_cast<double>(i) + s[i] / (s[i] - s[i + 1]));
    return t;
}

// Magnitude of one frequency in a Hann-windowed stretch, by Goertzel.
double magnitude(const std::vector<float>& s, std::size_t from, std::size_t n, double hz)
{
    const double w = 2 * Pi * hz / Rate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * Pi * static_cast<double>(i) / static_cast<double>(n));
        re += hann * s[from + i] * std::cos(w * static_cast<double>(i));
        im -= hann * s[from + i] * std::sin(w * static_cast<double>(i));
    }
    return std::hypot(re, im) / static_cast<double>(n);
}

} // namespace

TEST(SquareSynth, PlaysTheFrequenciesOfThePcTimer)
{
    struct Case {
        double asked, played;
    } cases[] = {
        {440.0, 1193182.0 / 2712}, {800.0, 1193182.0 / 1491}, {37.0, 1193182.0 / 32248},
        {12000.0, 1193182.0 / 99}, {1.0, 1193182.0 / 65535}, // below the lowest divisor's pitch
        {2e6, 1193182.0},          {0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pcTimerFrequency(c.asked), c.played, 1e-9) << c.asked;
}

TEST(SquareSynth, EdgesAreBandLimited)
{
    // A naive 3 kHz square folds its 13th harmonic back to about 5.1 kHz
    // at 1/13 of the fundamental (-22 dB); band-limited edges leave
    // nothing audible there, while the true odd harmonics stay in place.
    SquareSynth synth(Rate);
    synth.add({0, 50000, 3000.0});
    const std::vector<float> s = renderAll(synth, 50000);
    const double f = pcTimerFrequency(3000.0);
    const double fundamental = magnitude(s, 1000, 44100, f);
    const double third = magnitude(s, 1000, 44100, 3 * f);
    const double alias = magnitude(s, 1000, 44100, Rate - 13 * f);
    EXPECT_NEAR(third / fundamental, 1.0 / 3.0, 0.03);
    EXPECT_LT(alias / fundamental, 0.001); // below -60 dB
    // The amplitude is moderate: a quarter of full scale, plus the ripple of the edges.
    float peak = 0;
    for (float v : s)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.25f);
    EXPECT_LT(peak, 0.32f);
}

TEST(SquareSynth, NewPitchTakesEffectAtTheNextEdge)
{
    // Back-to-back tones, and a tone that follows after a gap too short
    // to hear: every period (two zero crossings on) is a period of one
    // pitch, or at a change half of the old and half of the new, never a
    // broken one.
    SquareSynth synth(Rate);
    synth.add({1000, 5000, 500.0});
    synth.add({5000, 9000, 700.0});
    synth.add({9010, 13000, 300.0});
    const std::vector<float> s = renderAll(synth, 14000);
    double half[3];
    const double hz[3] = {500.0, 700.0, 300.0};
    for (int k = 0; k < 3; ++k)
        half[k] = Rate / (2 * pcTimerFrequency(hz[k]));
    const double allowed[] = {2 * half[0], 2 * half[1], 2 * half[2], half[0] + half[1], half[1] + half[2]};
    const std::vector<double> t = crossings(s, 1100, 12900);
    ASSERT_GT(t.size(), 100u);
    int seen[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 2; i < t.size(); ++i) {
        const double d = t[i] - t[i - 2];
        bool matched = false;
        for (int k = 0; k < 5; ++k)
            if (std::fabs(d - allowed[k]) < 0.1) {
                ++seen[k];
                matched = true;
            }
        EXPECT_TRUE(matched) << "period " << d << " at " << t[i];
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(seen[k], 10) << k;
    EXPECT_GE(seen[3] + seen[4], 2);
    // The join leaves no dip: every half period in the middle swings fully.
    for (std::size_t i = 4990; i < 5010; ++i)
        EXPECT_GT(std::fabs(s[i]), 0.05f) << i;
}

TEST(SquareSynth, TonesOutOfSilenceFadeInAndOut)
{
    SquareSynth synth(Rate);
    synth.add({100, 2100, 440.0});
    synth.add({3000, 3010, 440.0}); // shorter than two fades
    const std::vector<float> s = renderAll(synth, 4000);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(s[i], 0.0f) << i;
    EXPECT_NE(s[100], 0.0f); // sounds from its first sample
    float step = 0;
    for (std::size_t i = 99; i < 100 + 44; ++i)
        step = std::max(step, std::fabs(s[i + 1] - s[i]));
    EXPECT_LT(step, 0.02f); // a hard start would jump by 0.25
    EXPECT_LT(std::fabs(s[2099]), 0.001f);
    for (std::size_t i = 2100; i < 3000; ++i)
        ASSERT_EQ(s[i], 0.0f) << i;
    float shortPeak = 0;
    for (std::size_t i = 3000; i < 3010; ++i)
        shortPeak = std::max(shortPeak, std::fabs(s[i]));
    EXPECT_GT(shortPeak, 0.1f);
    EXPECT_EQ(s[3010], 0.0f);
}

TEST(SquareSynth, LateAndInaudibleTonesAreHandled)
{
    SquareSynth synth(Rate);
    std::vector<float> s = renderAll(synth, 1000);
    synth.add({500, 1500, 440.0});    // begins in the past: cut to begin now
    synth.add({1600, 2600, 21000.0}); // above the band: left out
    synth.add({1400, 1450, 440.0});   // within the first tone: nothing left of it
    s = renderAll(synth, 2000);
    float early = 0;
    for (std::size_t i = 0; i < 100; ++i)
        early = std::max(early, std::fabs(s[i]));
    EXPECT_GT(early, 0.1f);
    for (std::size_t i = 500; i < 2000; ++i)
        ASSERT_EQ(s[i], 0.0f) << i;
    EXPECT_TRUE(synth.idle());
}
