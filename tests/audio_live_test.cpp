// The audio device through SDL2: a device that does not open leaves the
// game silent without a word, and SDL's disk driver receives the tones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/SdlLibrary.h"
#include "sound/LiveAudio.h"
#include "sound/SquareSynth.h"
#include "support/HeadlessRun.h"
#include "support/RealHost.h"

using namespace tallybot;

using tallybot::testing::RealHost;

// The device opened before the game plays, and beside it on a thread of
// its own, which holds what is played until the device is open.
struct Opening {
    const char* name;
    std::unique_ptr<LiveAudio> (*open)(Host&);
};
std::unique_ptr<LiveAudio> openBeside(Host& host) { return openLiveAudioBeside(host); }
const Opening Openings[] = {{"before", openLiveAudio}, {"beside", openBeside}};

// Whether the SDL library is in the process (looked for without loading it).
bool sdlLoaded()
{
    void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (lib != nullptr)
        ::dlclose(lib);
    return lib != nullptr;
}

TEST(AudioLive, NoDeviceMeansSilenceWithoutAWord)
{
    // The last argument 1 replaces a value already in the environment, so a driver chosen outside
    // cannot win. It is set before the open, since SDL reads it when its audio starts.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    RealHost host;
    ::testing::internal::CaptureStderr();
    auto live = openLiveAudio(host);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(live, nullptr);
    EXPECT_EQ(said, "");
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioLive, NoDeviceBesideTheGameNeverPlays)
{
#ifndef TALLYBOT_HAVE_SDL2
    GTEST_SKIP() << "built without SDL2";
#else
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    RealHost host;
    ::testing::internal::CaptureStderr();
    {
        auto live = openLiveAudioBeside(host);
        ASSERT_NE(live, nullptr);
        EXPECT_FALSE(live->playing()); // not yet, and never
        live->play({host.now(), 440.0, 0.1, 0.0});
        host.sleepUntil(host.now() + 0.5);
        EXPECT_FALSE(live->playing());
        live->play({host.now(), 440.0, 0.1, 0.0});
        EXPECT_TRUE(live->firstSampleDelays().empty());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    unsetenv("SDL_AUDIODRIVER");
#endif
}

// A device that does not open lets go of the SDL library, which a process
// that has no window unloads with the libraries it brought in.
TEST(AudioLive, NoDeviceUnloadsTheLibraryAgain)
{
#ifndef TALLYBOT_HAVE_SDL2
    GTEST_SKIP() << "built without SDL2";
#else
    if (sdlLoaded())
        GTEST_SKIP() << "an earlier test of this process keeps SDL";
    if (!tallybot::sdlLibraryUnloads())
        GTEST_SKIP() << "a build checked for leaks keeps SDL loaded";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    RealHost host;
    for (const Opening& opening : Openings) {
        SCOPED_TRACE(opening.name);
        {
            auto live = opening.open(host);
            if (live != nullptr) {
                // Beside the game: its thread has tried by the time it is
                // told apart from a device that plays.
                host.sleepUntil(host.now() + 0.5);
                EXPECT_FALSE(live->playing());
            }
        }
        EXPECT_FALSE(sdlLoaded());
    }
    unsetenv("SDL_AUDIODRIVER");
#endif
}

// Held back, the device is not opened until begin(), and what is played
// meanwhile is played at its time once it is.
TEST(AudioLive, HeldBesideTheGameOpensOnlyOnceBegun)
{
#ifndef TALLYBOT_HAVE_SDL2
    GTEST_SKIP() << "built without SDL2";
#else
    const tallybot::testing::ScratchDir scratch;
    const std::string raw = scratch.path() + "/live.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    {
        RealHost host;
        auto live = openLiveAudioBeside(host, /*held*/ true);
        ASSERT_NE(live, nullptr);
        const double t = host.now();
        live->play({t + 0.6, 440.0, 0.3, 0.0});
        host.sleepUntil(t + 0.3);
        EXPECT_FALSE(live->playing());
        EXPECT_FALSE(std::ifstream(raw).good()) << "no device opened yet";
        live->begin();
        live->begin(); // once is enough
        host.sleepUntil(t + 1.2);
        EXPECT_TRUE(live->playing());
        EXPECT_EQ(live->firstSampleDelays().size(), 1u);
        for (const double delay : live->firstSampleDelays())
            EXPECT_LT(delay, 0.1) << "the tone came at its time";
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_TRUE(std::ifstream(raw).good());
#endif
}

TEST(AudioLive, DiskDriverReceivesTheTones)
{
#ifndef TALLYBOT_HAVE_SDL2
    GTEST_SKIP() << "built without SDL2";
#else
  for (const Opening& opening : Openings) {
    SCOPED_TRACE(opening.name);
    const tallybot::testing::ScratchDir scratch;
    const std::string raw = scratch.path() + "/live.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    {
        RealHost host;
        auto live = opening.open(host);
        ASSERT_NE(live, nullptr);
        // Played at once: beside the game, before the device may be open.
        const double t = host.now() + 0.05;
        live->play({t, 440.0, 0.4, 0.1});
        live->play({t + 0.5, 880.0, 0.4, 0.0});
        host.sleepUntil(t + 1.2);
        EXPECT_TRUE(live->playing());
        EXPECT_EQ(live->sampleRate(), 44100);
        EXPECT_EQ(live->firstSampleDelays().size(), 2u);
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    // The device takes 16-bit samples.
    const std::string bytes = tallybot::testing::readWhole(raw);
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    const std::vector<float> s(samples.begin(), samples.end());
    std::size_t first = 0;
    while (first < s.size() && s[first] == 0)
        ++first;
    ASSERT_LT(first + 44100, s.size());
    // Two tones half a second apart, each at the PC timer's pitch.
    auto frequency = [&](std::size_t from, std::size_t to) {
        std::vector<double> t;
        for (std::size_t i = from; i + 1 < to; ++i)
            if ((s[i] < 0) != (s[i + 1] < 0))
                t.push_back(static_cast<double>(i) + s[i] / (s[i] - s[i + 1]));
        return t.size() < 3 ? 0.0 : (static_cast<double>(t.size()) - 1) / 2.0 / ((t.back() - t.front()) / 44100.0);
    };
    EXPECT_NEAR(frequency(first + 100, first + 17000), pcTimerFrequency(440.0), 0.5);
    EXPECT_EQ(s[first + 17640 + 10], 0.0f); // the gap between them
    std::size_t second = first + 17640;
    while (second < s.size() && s[second] == 0)
        ++second;
    EXPECT_EQ(second, first + 22050);
    EXPECT_NEAR(frequency(second + 100, second + 17000), pcTimerFrequency(880.0), 1.0);
  }
#endif
}
