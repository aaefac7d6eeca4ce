// The music macro parser: pitches, lengths, articulation, the carried state,
// the game's own tunes and robustness against arbitrary text.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "pc/MusicMacro.h"

using namespace tallybot;

namespace {

MusicResult parse(const std::string& text, MusicState state = {}) { return parseMusic(text, state); }

double total(const MusicResult& r)
{
    double t = 0;
    for (const auto& e : r.elements)
        t += e.on + e.off;
    return t;
}

const std::string IntermissionTune()
{
    const std::string a = "gg ge24d24 gg b";
    const std::string b = "p12 gg ge24d24 gg ep12";
    const std::string c = ">c dc <bg b12.gp12";
    const std::string once = a + b + a + c;
    return once + once;
}

const std::string IntroTune = "mfmsl16o2c>c<ge>c<gep16c#>c#<g#f>c#<g#fp16c>c<ge>c<gep16l32gf#gg#ag#aba#b>c8";

} // namespace

TEST(MusicMacro, PitchesFollowEqualTemperamentFromA440InOctaveThree)
{
    struct Case {
        const char* text;
        double hz;
    } cases[] = {
        {"o3a", 440.0},    {"o3c", 261.626},  {"o2c", 130.813}, {"o4a", 880.0},  {"o0c", 32.703},
        {"o6b", 3951.066}, {"o3c#", 277.183}, {"o3c+", 277.183}, {"o3d-", 277.183}, {"O3A", 440.0},
        {"a", 880.0},      // the default octave is 4
        {"o3b#", 523.251}, // a sharp may step into the next octave
        {"n46", 440.0},    // note numbers count semitones from C of octave 0, starting at 1
    };
    for (const auto& c : cases) {
        const MusicResult r = parse(c.text);
        ASSERT_EQ(r.elements.size(), 1u) << c.text;
        EXPECT_NEAR(r.elements[0].hz, c.hz, 0.001) << c.text;
    }
}

TEST(MusicMacro, LengthsDotsAndArticulation)
{
    struct Case {
        const char* text;
        double on, off;
    } cases[] = {
        {"c", 0.4375, 0.0625},            // quarter note, normal: 7/8 sounds
        {"l16c", 0.109375, 0.015625},     // "l16" gives 0.125 s notes
        {"c8", 0.21875, 0.03125},         // a length on the note alone
        {"msc", 0.375, 0.125},            // staccato: 3/4
        {"mlc", 0.5, 0.0},                // legato: full length
        {"mlc8.", 0.375, 0.0},            // a dot adds half
        {"mlc8..", 0.4375, 0.0},          // a second dot adds half of that
        {"p4", 0.0, 0.5},                 // a rest is silence of its length
        {"l2p", 0.0, 1.0},                // a rest takes the default length
        {"p8.", 0.0, 0.375},
        {"mlc64", 2.0 / 64, 0.0},
    };
    for (const auto& c : cases) {
        const MusicResult r = parse(c.text);
        ASSERT_EQ(r.elements.size(), 1u) << c.text;
        EXPECT_NEAR(r.elements[0].on, c.on, 1e-12) << c.text;
        EXPECT_NEAR(r.elements[0].off, c.off, 1e-12) << c.text;
        if (c.on == 0) {
            EXPECT_EQ(r.elements[0].hz, 0.0) << c.text;
        }
    }
}

TEST(MusicMacro, StateCarriesOverAndIsClamped)
{
    struct Case {
        const char* text;
        MusicState start;
        bool background;
        Articulation articulation;
        int octave, length;
    } cases[] = {
        {"", {}, false, Articulation::Normal, 4, 4},
        {"mbmno1l12", {}, true, Articulation::Normal, 1, 12},
        {"mfms", {true, Articulation::Normal, 1, 12}, false, Articulation::Staccato, 1, 12},
        {"MB ML O 2 L 8", {}, true, Articulation::Legato, 2, 8}, // case and blanks do not matter
        {"o9", {}, false, Articulation::Normal, 6, 4},            // out of range: clamped
        {"o6>>", {}, false, Articulation::Normal, 6, 4},
        {"o0<<", {}, false, Articulation::Normal, 0, 4},
        {"l0", {}, false, Articulation::Normal, 4, 1},
        {"l99999999999999999999", {}, false, Articulation::Normal, 4, 64},
        {"o", {}, false, Articulation::Normal, 4, 4},     // no number: unchanged
        {"mx", {}, false, Articulation::Normal, 4, 4},    // an unknown mode letter changes nothing
        {"", {false, Articulation::Normal, -5, 500}, false, Articulation::Normal, 0, 64},
    };
    for (const auto& c : cases) {
        const MusicResult r = parse(c.text, c.start);
        EXPECT_EQ(r.state.background, c.background) << c.text;
        EXPECT_EQ(r.state.articulation, c.articulation) << c.text;
        EXPECT_EQ(r.state.octave, c.octave) << c.text;
        EXPECT_EQ(r.state.length, c.length) << c.text;
    }
    // A string that sets nothing plays with what it was given.
    const MusicResult life = parse("l32o3c>c<c>c<", {false, Articulation::Staccato, 2, 16});
    ASSERT_EQ(life.elements.size(), 4u);
    EXPECT_NEAR(life.elements[0].on, 2.0 / 32 * 0.75, 1e-12);
    EXPECT_NEAR(life.elements[1].hz, 523.251, 0.001);
    EXPECT_EQ(life.state.octave, 3);
}

TEST(MusicMacro, UnknownElementsAreSkipped)
{
    const MusicResult r = parse("xyz!c?t255 q d;5");
    ASSERT_EQ(r.elements.size(), 2u);
    EXPECT_NEAR(r.elements[0].hz, noteFrequency(4 * 12 + 0), 1e-9);
    EXPECT_NEAR(r.elements[1].hz, noteFrequency(4 * 12 + 2), 1e-9);
    // The tempo stays fixed: a "t" and its number leave the length alone.
    EXPECT_NEAR(r.elements[1].on + r.elements[1].off, 0.5, 1e-12);
    // A NUL byte inside the text is one more unknown character.
    EXPECT_EQ(parse(std::string("c\0d\0", 4)).elements.size(), 2u);
    EXPECT_EQ(parse(std::string("m\0", 2)).elements.size(), 0u);
}

TEST(MusicMacro, IntermissionTune)
{
    const MusicResult setup = parse("mbmno1l12");
    EXPECT_TRUE(setup.elements.empty());
    const MusicResult r = parse(IntermissionTune(), setup.state);
    ASSERT_EQ(r.elements.size(), 68u);
    int notes = 0, rests = 0;
    for (const auto& e : r.elements) {
        if (e.hz > 0) {
            ++notes;
            EXPECT_NEAR(e.on / (e.on + e.off), 7.0 / 8.0, 1e-12);
        } else {
            ++rests;
        }
    }
    EXPECT_EQ(notes, 62);
    EXPECT_EQ(rests, 6);
    EXPECT_NEAR(total(r), 10.5, 1e-9);
    // It opens on G of octave 1; ">c" in the last phrase reaches C of octave 2.
    EXPECT_NEAR(r.elements[0].hz, 97.999, 0.001);
    EXPECT_EQ(r.state.octave, 1);
}

TEST(MusicMacro, IntroTune)
{
    const MusicResult r = parse(IntroTune);
    ASSERT_EQ(r.elements.size(), 35u);
    EXPECT_FALSE(r.state.background);
    EXPECT_EQ(r.state.articulation, Articulation::Staccato);
    EXPECT_NEAR(total(r), 3.875, 1e-9);
    // c >c <g e: C2, C3, G2, E2.
    const double expected[] = {130.813, 261.626, 195.998, 164.814};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(r.elements[i].hz, expected[i], 0.001);
    EXPECT_NEAR(r.elements[0].on, 0.125 * 0.75, 1e-12);
    EXPECT_EQ(r.elements[7].hz, 0.0); // p16
    EXPECT_NEAR(r.elements[7].off, 0.125, 1e-12);
    EXPECT_NEAR(r.elements[8].hz, 138.591, 0.001); // c# of octave 2
    // The closing run in 32nds ends on C of octave 3 as an eighth.
    const MusicElement& last = r.elements.back();
    EXPECT_NEAR(last.hz, 261.626, 0.001);
    EXPECT_NEAR(last.on + last.off, 0.25, 1e-12);
    EXPECT_NEAR(r.elements[33].on + r.elements[33].off, 0.0625, 1e-12);
}

TEST(MusicMacro, ArbitraryTextNeverMisbehaves)
{
    std::mt19937 rng(12345);
    const std::string alphabet = "abcdefgABCDEFGmMfbnslLoOpPnNtT<>#+-.0123456789 xyz\t";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    std::uniform_int_distribution<int> size(0, 60);
    std::uniform_int_distribution<int> anyByte(0, 255);
    MusicState state;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int n = size(rng);
        for (int i = 0; i < n; ++i)
            text += (round % 5 == 0) ? static_cast<char>(anyByte(rng)) : alphabet[pick(rng)];
        const MusicResult r = parseMusic(text, state);
        ASSERT_LE(r.elements.size(), text.size()) << text;
        for (const auto& e : r.elements) {
            ASSERT_TRUE(std::isfinite(e.hz) && std::isfinite(e.on) && std::isfinite(e.off)) << text;
            ASSERT_GE(e.hz, 0.0) << text;
            ASSERT_LT(e.hz, 5000.0) << text;
            ASSERT_GE(e.on, 0.0) << text;
            ASSERT_GE(e.off, 0.0) << text;
            ASSERT_GT(e.on + e.off, 0.0) << text;
            ASSERT_LE(e.on + e.off, 4.0) << text; // a whole note with dots stays under two whole notes
        }
        ASSERT_GE(r.state.octave, 0);
        ASSERT_LE(r.state.octave, 6);
        ASSERT_GE(r.state.length, 1);
        ASSERT_LE(r.state.length, 64);
        state = r.state;
    }
}
