// Figures for the speaker's outputs: the CPU that synthesis costs, how
// exactly a WAV recording places and tunes every element, and the latency
// from a tone call to its first sample reaching the audio device.
// Usage: sound_bench [ignored]
// The live figure needs SDL2; SDL_AUDIODRIVER picks the device (the disk
// driver is used when none is named).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Machine.h"
#include "hosts/headless/HeadlessHost.h"
#include "pc/Speaker.h"
#include "sound/LiveAudio.h"
#include "sound/SquareSynth.h"
#include "support/RealHost.h"
#include "support/SoundRecorder.h"

using namespace tallybot;

namespace {

const std::string Intro = "mfmsl16o2c>c<ge>c<gep16c#>c#<g#f>c#<g#fp16c>c<ge>c<gep16l32gf#gg#ag#aba#b>c8";

std::string intermission()
{
    const std::string once = std::string("gg ge24d24 gg b") + "p12 gg ge24d24 gg ep12" + "gg ge24d24 gg b" +
                             ">c dc <bg b12.gp12";
    return once + once;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The game's sounds on the virtual clock: the intro, tones of the kinds the
// game plays, an intermission in the background and the extra-life figure.
std::vector<SoundElement> playGameSounds(const std::string& wavPath)
{
    std::istringstream script("wait 100000\n");
    std::FILE* null = std::fopen("/dev/null", "w");
    HeadlessHost host(script, null, DisplayKind::Palette);
    host.check();
    testing::SoundRecorder collect;
    {
        // The machine records its own WAV file, finished when it goes.
        MachineSetup setup;
        setup.seed = 1;
        setup.wavPath = wavPath;
        setup.listeners = {&collect};
        Machine machine(host, setup);
        Speaker& speaker = machine.speaker();
        speaker.playMusic(Intro);
        for (int i = 0; i < 20; ++i) {
            host.sleepUntil(host.now() + 0.15);
            speaker.tone(37 + 50 * i, 1 + i % 8);
        }
        speaker.tone(400, 8);
        speaker.beep();
        speaker.playMusic("mbmno1l12");
        speaker.playMusic(intermission());
        host.sleepUntil(host.now() + 1.0);
        speaker.playMusic("l32o3c>c<c>c<");
        speaker.playMusic("mf");
        for (int i = 0; i < 10; ++i)
            speaker.tone(1024 - 80 * i, 10);
    }
    std::fclose(null);
    return collect.elements;
}

std::vector<std::int16_t> readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < raw.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                              static_cast<unsigned char>(raw[i + 1]) << 8));
    return s;
}

void wavFigures()
{
    const std::string path = "/tmp/tallybot-sound-bench.wav";
    const double cpu0 = cpuSeconds();
    const std::vector<SoundElement> elements = playGameSounds(path);
    const double cpu = cpuSeconds() - cpu0;
    const std::vector<std::int16_t> s = readWav(path);
    const double seconds = static_cast<double>(s.size()) / 44100.0;

    double worstStartMs = 0, worstFreq = 0;
    int placed = 0, tuned = 0, joined = 0;
    double lastEnd = -1;
    for (const SoundElement& e : elements) {
        if (!(e.hz > 0))
            continue;
        const bool runsOn = std::fabs(e.start - lastEnd) < 0.0005;
        lastEnd = e.start + e.on;
        const auto place = static_cast<std::size_t>(std::llround(e.start * 44100));
        const auto end = static_cast<std::size_t>(std::llround((e.start + e.on) * 44100));
        if (runsOn) {
            // A tone straight after another changes pitch at the next edge:
            // its start is a change of period, not the end of a silence.
            ++joined;
        } else {
            std::size_t first = place > 200 ? place - 200 : 0;
            while (first < end && s[first] == 0)
                ++first;
            worstStartMs =
                std::max(worstStartMs, std::fabs(static_cast<double>(first) - static_cast<double>(place)) / 44.1);
            ++placed;
        }
        // Zero crossings away from the fades, where there are enough of them.
        std::vector<double> t;
        for (std::size_t i = place + 60; i + 61 < end; ++i)
            if ((s[i] < 0) != (s[i + 1] < 0))
                t.push_back(static_cast<double>(i) + static_cast<double>(s[i]) / (s[i] - s[i + 1]));
        if (t.size() < 9)
            continue;
        const double f = (static_cast<double>(t.size()) - 1) / 2.0 / ((t.back() - t.front()) / 44100.0);
        worstFreq = std::max(worstFreq, std::fabs(f / pcTimerFrequency(e.hz) - 1.0));
        ++tuned;
    }
    std::printf("WAV recording of %zu elements, %.2f s of audio\n", elements.size(), seconds);
    std::printf("  speaker + WAV writer CPU        %8.4f s  (%.3f%% of one core in real time)\n", cpu,
                100.0 * cpu / seconds);
    std::printf("  worst start offset, %3d notes  %8.3f ms  (target under 1 ms; %d more run on from the tone before)\n",
                placed, worstStartMs, joined);
    std::printf("  worst frequency error, %3d     %8.4f %%  (against 1193182/divisor, target under 0.1%%)\n", tuned,
                100.0 * worstFreq);
}

void synthFigures()
{
    // Ten minutes of the densest sound the game makes: 1024 Hz without rest.
    SquareSynth synth(44100);
    const std::int64_t total = 44100LL * 600;
    for (std::int64_t at = 0; at < total; at += 2205)
        synth.add({at, at + 2205, (at / 2205) % 2 ? 1024.0 : 987.0});
    std::vector<float> block(512);
    const double t0 = threadCpuSeconds();
    float sink = 0;
    for (std::int64_t done = 0; done < total; done += 512) {
        synth.render(block.data(), block.size());
        sink += block[7];
    }
    const double cpu = threadCpuSeconds() - t0;
    std::printf("Synthesis of 600 s of 1 kHz tones in 512-sample buffers\n");
    std::printf("  CPU %.3f s  (%.4f%% of one core in real time)%s\n", cpu, 100.0 * cpu / 600.0,
                sink == 12345.0f ? " " : "");
}

using tallybot::testing::RealHost;

void liveFigures()
{
    if (!std::getenv("SDL_AUDIODRIVER")) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/tmp/tallybot-sound-bench.raw", 1);
    }
    RealHost host;
    const double cpu0 = cpuSeconds();
    auto live = openLiveAudio(host);
    if (!live) {
        std::printf("Live audio: no device opened (driver %s); the game would play silently\n",
                    std::getenv("SDL_AUDIODRIVER"));
        return;
    }
    const double t0 = host.now();
    // The device is opened here rather than by the machine, for its delays.
    MachineSetup setup;
    setup.seed = 1;
    setup.listeners = {live.get()};
    Machine machine(host, setup);
    Speaker& speaker = machine.speaker();
    speaker.playMusic(Intro);
    for (int i = 0; i < 30; ++i) {
        speaker.tone(200 + 20 * i, 2);
        host.sleepUntil(host.now() + 0.05);
    }
    host.sleepUntil(host.now() + 0.2);
    const double wall = host.now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    std::vector<double> d = live->firstSampleDelays();
    std::sort(d.begin(), d.end());
    std::printf("Live audio through SDL (driver %s, %d Hz, %d-sample buffers), %.1f s\n",
                std::getenv("SDL_AUDIODRIVER"), live->sampleRate(), live->bufferSamples(), wall);
    if (!d.empty())
        std::printf("  tone call to first sample handed to the device: median %.1f ms, max %.1f ms (%zu notes)\n",
                    1000 * d[d.size() / 2], 1000 * d.back(), d.size());
    std::printf("  process CPU while playing       %.3f s  (%.3f%% of one core)\n", cpu, 100.0 * cpu / wall);
}

} // namespace

int main()
{
    std::printf("Sound\n");
    synthFigures();
    wavFigures();
    liveFigures();
    return 0;
}
