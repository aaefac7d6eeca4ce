// The WAV recording and the sound log, as the speaker fills them on the
// headless host's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound/SquareSynth.h"
#include "sound/WavRecorder.h"
#include "support/HeadlessRun.h"
#include "support/TestMachine.h"

using namespace tallybot;
using tallybot::testing::TestMachine;

namespace {

constexpr int Rate = 44100;

struct Wav {
    std::string raw;
    std::vector<std::int16_t> samples;

    std::uint32_t u32(std::size_t at) const
    {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 3])) << 24;
    }
    std::uint32_t u16(std::size_t at) const { return u32(at) & 0xFFFF; }

    explicit Wav(const std::string& path) : raw(tallybot::testing::readWhole(path))
    {
        for (std::size_t i = 44; i + 1 < raw.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(u16(i)));
    }

    // The first sample at or after from that is not silent.
    std::size_t firstSound(std::size_t from) const
    {
        while (from < samples.size() && samples[from] == 0)
            ++from;
        return from;
    }

    // The frequency in [from, to) by counting zero crossings.
    double frequency(std::size_t from, std::size_t to) const
    {
        std::vector<double> t;
        for (std::size_t i = from; i + 1 < to; ++i) {
            const double a = samples[i], b = samples[i + 1];
            if ((a < 0) != (b < 0))
                t.push_back(static_cast<double>(i) + a / (a - b));
        }
        if (t.size() < 3)
            return 0;
        return (static_cast<double>(t.size()) - 1) / 2.0 / ((t.back() - t.front()) / Rate);
    }
};

std::size_t sampleAt(double seconds) { return static_cast<std::size_t>(std::llround(seconds * Rate)); }

} // namespace

TEST(AudioWav, HeaderPlacementAndPitch)
{
    const tallybot::testing::ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string wavPath = dir + "/out.wav";
    const std::string logPath = dir + "/out.log";
    struct Tone {
        double at, hz, ticks;
    } tones[] = {
        {0.25, 440.0, 36.4},   // 2 s
        {2.5, 12000.0, 18.2},  // 1 s; the timer's divisor 99 gives 12052.3 Hz
        {3.7, 37.0, 54.6},     // 3 s at the game's lowest pitch
        {7.0, 1024.0, 9.1},
    };
    {
        TestMachine m("wait 100000\n", DisplayKind::Palette, 1, TestMachine::Dumps::Discarded, {wavPath, logPath});
        for (const auto& t : tones) {
            m.host.sleepUntil(t.at);
            m.spk.tone(t.hz, t.ticks);
        }
    }
    const Wav wav(wavPath);
    ASSERT_GE(wav.raw.size(), 44u);
    EXPECT_EQ(wav.raw.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.u32(4), wav.raw.size() - 8);
    EXPECT_EQ(wav.raw.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.u32(16), 16u);
    EXPECT_EQ(wav.u16(20), 1u); // PCM
    EXPECT_EQ(wav.u16(22), 1u); // mono
    EXPECT_EQ(wav.u32(24), 44100u);
    EXPECT_EQ(wav.u32(28), 88200u);
    EXPECT_EQ(wav.u16(32), 2u);
    EXPECT_EQ(wav.u16(34), 16u);
    EXPECT_EQ(wav.raw.substr(36, 4), "data");
    EXPECT_EQ(wav.u32(40), wav.raw.size() - 44);
    // The recording runs to the end of the last tone.
    EXPECT_NEAR(static_cast<double>(wav.samples.size()), 7.5 * Rate, 40);

    std::size_t from = 0;
    for (const auto& t : tones) {
        const double seconds = t.ticks / 18.2;
        const std::size_t start = sampleAt(t.at);
        const std::size_t end = sampleAt(t.at + seconds);
        // Silent up to its place, sounding from it, silent after it.
        EXPECT_EQ(wav.firstSound(from), start) << t.hz;
        EXPECT_EQ(wav.samples[end], 0) << t.hz;
        const double f = wav.frequency(start + 100, end - 100);
        EXPECT_NEAR(f, pcTimerFrequency(t.hz), pcTimerFrequency(t.hz) * 0.001) << t.hz;
        from = end;
    }
    EXPECT_GT(std::fabs(pcTimerFrequency(12000.0) - 12000.0), 12000.0 * 0.003);

    std::ifstream log(logPath);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(log, line))
        lines.push_back(line);
    const std::vector<std::string> expected = {"0.2500 440.0 2.0000 0.0000", "2.5000 12000.0 1.0000 0.0000",
                                               "3.7000 37.0 3.0000 0.0000", "7.0000 1024.0 0.5000 0.0000"};
    EXPECT_EQ(lines, expected);
}

TEST(AudioWav, TuneNotesLandOnTheirPlaces)
{
    // The intro tune in the foreground, then the extra-life figure in the
    // background behind a pause of the game's.
    const tallybot::testing::ScratchDir scratch;
    const std::string wavPath = scratch.path() + "/tune.wav";
    std::vector<SoundElement> elements;
    {
        TestMachine m("wait 100000\n", DisplayKind::Palette, 1, TestMachine::Dumps::Discarded, {wavPath, ""});
        m.spk.playMusic("mfmsl16o2c>c<ge>c<gep16c#>c#<g#f>c#<g#fp16c>c<ge>c<gep16l32gf#gg#ag#aba#b>c8");
        m.host.sleepUntil(m.now() + 0.3333);
        m.spk.playMusic("mbmnl16o3c>c<c>c<");
        elements = m.sounds.elements;
    }
    const Wav wav(wavPath);
    ASSERT_EQ(elements.size(), 39u);
    for (const SoundElement& e : elements) {
        if (e.hz == 0)
            continue;
        const std::size_t start = sampleAt(e.start);
        const std::size_t end = sampleAt(e.start + e.on);
        if (start > 0) {
            EXPECT_EQ(wav.samples[start - 1], 0) << e.start;
        }
        EXPECT_NE(wav.samples[start], 0) << e.start;
        EXPECT_EQ(wav.samples[end], 0) << e.start;
        // Notes in 32nds are short; count whole periods only where there are enough.
        if (e.hz > 190 && e.on > 0.05) {
            EXPECT_NEAR(wav.frequency(start + 50, end - 50), pcTimerFrequency(e.hz), pcTimerFrequency(e.hz) * 0.001)
                << e.start;
        }
    }
}

TEST(AudioWav, HeadlessRunRecordsWhatItDumps)
{
    // The game's intro follows the first key; the log holds the same lines
    // as the sounds dump and the recording has each note at its place.
    const tallybot::testing::ScratchDir scratch;
    const std::string dir = scratch.path();
    const auto r = tallybot::testing::runHeadless("wait 2\nkey space\nwait 8\nsounds\n",
                                                  "--wav tune.wav --sound-log tune.log", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto* dump = r.find("sounds");
    ASSERT_NE(dump, nullptr);
    ASSERT_FALSE(dump->lines.empty());
    std::vector<std::string> logged;
    std::istringstream log(tallybot::testing::readWhole(dir + "/tune.log"));
    for (std::string line; std::getline(log, line);)
        logged.push_back(line);
    ASSERT_GE(logged.size(), dump->lines.size());
    logged.resize(dump->lines.size());
    EXPECT_EQ(logged, dump->lines);

    const Wav wav(dir + "/tune.wav");
    for (const std::string& line : dump->lines) {
        double start = 0, hz = 0, on = 0, off = 0;
        std::istringstream(line) >> start >> hz >> on >> off;
        if (hz == 0)
            continue;
        // The dump rounds to 0.1 ms: the note starts within a sample or two of it.
        const std::size_t at = sampleAt(start);
        EXPECT_LE(wav.firstSound(at - 10), at + 3) << line;
        EXPECT_GE(wav.firstSound(at - 10), at - 3) << line;
    }
}

// Told on standard error when the program ends, whether the file could not
// be opened or a write or the close failed.
TEST(AudioWav, ARecordingThatCannotBeWrittenIsReportedAndFailsTheRun)
{
    struct Case {
        const char* args;
        const char* message; // on standard error; empty for none
        int status;
    };
    const Case cases[] = {
        {"--wav /dev/full", "tallybot: cannot write the WAV file '/dev/full': No space left on device", 1},
        {"--sound-log /dev/full", "tallybot: cannot write the sound log '/dev/full': No space left on device", 1},
        {"--wav /nonexistent-dir/x.wav", "tallybot: cannot write the WAV file '/nonexistent-dir/x.wav': No such file", 1},
        {"--wav out.wav --sound-log out.log", "", 0},
    };
    for (const Case& c : cases) {
        const auto r = tallybot::testing::runHeadless("wait 1\nkey enter\nwait 3\n", c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        if (*c.message)
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST(AudioWav, ASoundLongerThanTheFileCanHoldIsCutWhereItsHeaderStillCountsItAndSaidSo)
{
    // The largest WAV is counted by its header in 32 bits: the limit is a
    // seam here, set to a few thousand bytes that no block of the
    // recording's fits exactly, with sound on both sides of it.
    const tallybot::testing::ScratchDir dir("wav");
    const struct {
        std::uint64_t limit;
        double seconds; // of sound played
        bool cut;
    } cases[] = {
        {10001, 1.0, true},  // made even: 10000 bytes, 5000 samples
        {10000, 0.05, false}, // 2205 samples and the last edge's ring fit
    };
    for (const auto& c : cases) {
        const std::string path = dir / "limited.wav";
        std::string said;
        {
            WavRecorder wav(path, c.limit);
            ASSERT_TRUE(wav.ok());
            wav.play({0.0, 440, c.seconds, 0});
            said = wav.finish();
        }
        const Wav out(path);
        const std::uint32_t data = out.u32(40);
        EXPECT_EQ(out.raw.size(), 44u + data);
        EXPECT_EQ(out.u32(4), 36u + data);
        EXPECT_EQ(data % 2, 0u);
        if (c.cut) {
            EXPECT_EQ(data, 10000u);
            EXPECT_NE(said.find("longer than a WAV file holds"), std::string::npos) << said;
        } else {
            EXPECT_LT(data, 10000u);
            EXPECT_EQ(said, "");
        }
    }
    // The real limit: the largest even count whose RIFF size still fits 32 bits.
    EXPECT_LE(WavRecorder::MaxDataBytes + 36, 0xFFFFFFFFull);
    EXPECT_GT(WavRecorder::MaxDataBytes + 36 + 2, 0xFFFFFFFFull);
    EXPECT_EQ(WavRecorder::MaxDataBytes % 2, 0u);
}
