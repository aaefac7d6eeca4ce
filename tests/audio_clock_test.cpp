// Following the host clock with an audio stream: where the speaker's
// elements land on the stream while the output's clock drifts, stalls or
// asks for blocks in bursts, with the synthesizer rendering every block as
// the SDL device and the page do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pc/Sound.h"
#include "sound/ClockFollower.h"
#include "sound/SquareSynth.h"

using namespace tallybot;

namespace {

constexpr double Margin = ClockFollower::Margin;

struct Format {
    const char* name;
    double rate;
    int block;
    double blockSeconds() const { return block / rate; }
};
// The SDL device's usual buffer, and the page's script processor block.
constexpr Format Sdl{"SDL", 44100, 512};
constexpr Format Page{"page", 48000, 1024};

// When an output asks for its blocks, on the host clock.
struct Device {
    double speed = 1.0;  // the output's clock against the host's
    double jitter = 0.0; // each request early or late by up to this share of a block
    int burst = 1;       // blocks asked for at once
    double stallAt = -1; // from this host time on, every request comes stallFor later
    double stallFor = 0;
};

class Requests {
public:
    Requests(const Format& f, const Device& d) : format_(f), device_(d) {}

    // The host time of the next block's request.
    double next()
    {
        const double period = format_.blockSeconds() / device_.speed;
        const int group = count_ / device_.burst * device_.burst;
        double t = group * period + device_.jitter * period * jitter_(rng_);
        if (device_.stallAt >= 0 && t >= device_.stallAt)
            t += device_.stallFor;
        last_ = std::max(last_, t);
        ++count_;
        return last_;
    }

private:
    Format format_;
    Device device_;
    int count_ = 0;
    double last_ = 0;
    std::mt19937 rng_{7};
    std::uniform_real_distribution<double> jitter_{-1.0, 1.0};
};

struct Placement {
    SoundElement element;
    std::optional<ToneSpan> span;
    std::int64_t position; // the first sample of the block it was taken in for
    double mapping;        // the host time of sample 0 when it was placed
};

// An output: elements queued between blocks are taken in when the next block
// is asked for, the block rendered, and the clock followed.
class Stream {
public:
    explicit Stream(const Format& f) : format(f), clock(f.rate, f.block, 0.0), synth_(f.rate), out_(f.block) {}

    void queue(const SoundElement& e) { pending_.push_back(e); }

    void block(double hostNow)
    {
        for (const SoundElement& e : pending_) {
            placed.push_back({e, clock.place(e), synth_.position(), clock.hostTimeAt(0)});
            if (placed.back().span)
                synth_.add(*placed.back().span);
        }
        pending_.clear();
        const std::int64_t from = synth_.position();
        lag = hostNow - clock.hostTimeAt(from);
        synth_.render(out_.data(), out_.size());
        wave.insert(wave.end(), out_.begin(), out_.end());
        clock.follow(from, hostNow, synth_.idle());
        lagAfter = hostNow - clock.hostTimeAt(from);
    }

    Format format;
    ClockFollower clock;
    std::vector<Placement> placed;
    std::vector<float> wave;
    double lag = 0;      // of the last block: the host clock's lead over its first sample
    double lagAfter = 0; // the same on the mapping as the block left it
private:
    SquareSynth synth_;
    std::vector<float> out_;
    std::vector<SoundElement> pending_;
};

// How far behind the host clock the stream may run before it moves up.
double farLag(const Format& f) { return f.blockSeconds() + Margin + 3.0 * Margin; }

// A tune of 80 elements from `start`, each beginning where the one before
// it ends; with rests, its notes are also cut short as in normal music.
std::vector<SoundElement> tune(double start, bool legato)
{
    std::vector<SoundElement> t;
    double at = start;
    for (int i = 0; i < 80; ++i) {
        SoundElement e;
        e.start = at;
        if (!legato && i % 7 == 6) {
            e.off = 0.0521; // a rest
        } else {
            e.hz = 300.0 + 37.0 * (i % 9);
            e.on = legato ? 0.0637 : 0.0478;
            e.off = legato ? 0.0 : 0.0159;
        }
        at = e.end();
        t.push_back(e);
    }
    return t;
}

} // namespace

TEST(AudioClock, TuneQueuedInBatchesStaysWholeWhileTheMappingMoves)
{
    struct Case {
        const char* name;
        Format format;
        Device device;
        bool legato;
    } cases[] = {
        {"slow device, legato", Sdl, {0.97}, true},
        {"fast device, with rests", Sdl, {1.03, 0.3}, false},
        {"slow page, with rests", Page, {0.97, 0.3}, false},
        {"fast page in bursts, legato", Page, {1.03, 0.0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SoundElement> notes = tune(0.5, c.legato);
        // The speaker holds 32 elements: each further one is queued when the
        // one 32 before it has ended on the host clock.
        auto queuedAt = [&](std::size_t k) { return k < 32 ? 0.5 : notes[k - 32].end(); };
        const double gapAfter = notes.back().end() + 0.4;
        const SoundElement after{gapAfter, 500.0, 0.1, 0.0}; // after a gap: on the mapping of the moment

        Stream stream(c.format);
        Requests requests(c.format, c.device);
        std::size_t next = 0;
        bool afterQueued = false;
        for (double h = requests.next(); h < gapAfter + 0.5; h = requests.next()) {
            for (; next < notes.size() && queuedAt(next) <= h; ++next)
                stream.queue(notes[next]);
            if (!afterQueued && h >= gapAfter) {
                stream.queue(after);
                afterQueued = true;
            }
            stream.block(h);
        }
        ASSERT_EQ(stream.placed.size(), notes.size() + 1);

        const Placement& first = stream.placed.front();
        const Placement& last = stream.placed[notes.size() - 1];
        ASSERT_TRUE(first.span);
        // The mapping did move while the tune was queued, so a tune placed
        // element by element on it would have shifted.
        EXPECT_GT(std::fabs(last.mapping - first.mapping), 0.02);

        // Every note sits where one mapping puts it: each starts where the
        // one before ends, or after its rest, to the sample.
        const double rate = c.format.rate;
        std::optional<ToneSpan> previous;
        for (std::size_t k = 0; k < notes.size(); ++k) {
            const Placement& p = stream.placed[k];
            const SoundElement& e = notes[k];
            if (!(e.hz > 0)) {
                EXPECT_FALSE(p.span) << k;
                continue;
            }
            ASSERT_TRUE(p.span) << k;
            EXPECT_EQ(p.span->start, first.span->start + std::llround((e.start - first.element.start) * rate)) << k;
            EXPECT_EQ(p.span->end, first.span->start + std::llround((e.start + e.on - first.element.start) * rate))
                << k;
            if (c.legato && previous) {
                EXPECT_EQ(p.span->start, previous->end) << k;
            }
            EXPECT_GE(p.span->start, p.position) << k; // placed ahead of what is rendered, so nothing is cut
            previous = p.span;
        }
        // What is heard: the legato tune never falls silent from its first
        // sample to its last.
        if (c.legato) {
            int zeros = 0;
            for (std::int64_t i = first.span->start; i < previous->end; ++i)
                zeros = stream.wave[static_cast<std::size_t>(i)] == 0.0f ? zeros + 1 : 0;
            EXPECT_LT(zeros, 2);
        }

        // The element after the gap starts a chain of its own, on the
        // mapping of its moment.
        const Placement& late = stream.placed.back();
        ASSERT_TRUE(late.span);
        EXPECT_EQ(late.span->start, std::llround((after.start - late.mapping) * rate));
    }
}

TEST(AudioClock, ElementQueuedNowIsNeverPlacedBeforeItsBlock)
{
    struct Case {
        const char* name;
        Device device;
    } devices[] = {
        {"steady", {}},
        {"jittered", {1.0, 0.45}},
        {"bursts of four", {1.0, 0.0, 4}},
        {"fast and jittered", {1.02, 0.3}},
        {"slow and jittered", {0.98, 0.3}},
        {"stalling", {1.0, 0.1, 1, 5.0, 0.3}},
    };
    for (const Format& format : {Sdl, Page}) {
        for (const Case& c : devices) {
            SCOPED_TRACE(std::string(format.name) + ", " + c.name);
            // Short tones, each queued to start at the moment it is queued,
            // as the speaker does when its queue has run out.
            std::mt19937 rng(11);
            std::uniform_real_distribution<double> gap(0.25, 0.5), length(0.01, 0.06), pitch(200, 2000);
            std::vector<SoundElement> tones;
            for (double t = 0.0; t < 20.0; t += gap(rng))
                tones.push_back({t, pitch(rng), length(rng), 0.0});

            Stream stream(format);
            Requests requests(format, c.device);
            std::size_t next = 0;
            for (double h = requests.next(); next < tones.size(); h = requests.next()) {
                // Queued between the last request and this one.
                for (; next < tones.size() && tones[next].start < h; ++next)
                    stream.queue(tones[next]);
                stream.block(h);
            }
            ASSERT_GT(stream.placed.size(), 40u);
            for (const Placement& p : stream.placed) {
                ASSERT_TRUE(p.span);
                EXPECT_GE(p.span->start, p.position) << "queued at " << p.element.start;
            }
        }
    }
}

TEST(AudioClock, CatchesUpWithinASecondOfAStall)
{
    // The output stops asking for blocks for a while and then carries on:
    // the stream has fallen that far behind the host clock, and sound would
    // lag the screen until the mapping moves up.
    for (const Format& format : {Sdl, Page}) {
        for (const double stall : {0.1, 0.4, 1.5}) {
            for (const bool sounding : {false, true}) {
                SCOPED_TRACE(std::string(format.name) + ", stall of " + std::to_string(stall) +
                             (sounding ? ", a tone sounding throughout" : ", silent"));
                const Device device{1.0, 0.2, 1, 3.0, stall};
                Stream stream(format);
                if (sounding)
                    stream.queue({0.0, 440.0, 30.0, 0.0});
                Requests requests(format, device);
                double previous = 0, resumed = -1, farAfterStall = 0;
                for (double h = requests.next(); h < 3.0 + stall + 4.0; h = requests.next()) {
                    stream.block(h);
                    if (resumed < 0 && h - previous > 0.5 * stall)
                        resumed = h;
                    previous = h;
                    if (resumed >= 0 && h < resumed + 0.1)
                        farAfterStall = std::max(farAfterStall, stream.lag);
                    if (resumed >= 0 && h > resumed + 1.0 + 2 * format.blockSeconds()) {
                        ASSERT_LE(stream.lag, farLag(format)) << "at " << h;
                        ASSERT_GT(stream.lag, 0.0) << "at " << h;
                    }
                }
                ASSERT_GT(resumed, 3.0);
                EXPECT_GT(farAfterStall, farLag(format) + 0.5 * stall); // the stall did put it behind
            }
        }
    }
}

TEST(AudioClock, FollowsADriftingOutputClock)
{
    // With a tone sounding throughout, so that the stream never waits for a
    // pause to move.
    for (const Format& format : {Sdl, Page}) {
        for (const double speed : {0.95, 0.99, 1.01, 1.05}) {
            SCOPED_TRACE(std::string(format.name) + ", output clock at " + std::to_string(speed));
            Stream stream(format);
            stream.queue({0.0, 440.0, 60.0, 0.0});
            Requests requests(format, Device{speed});
            // What the lag gains in the second (and a block or two) that it
            // may stay far behind before it moves up by the least lag of
            // that second; past three margins, a second's gain is still
            // left after each move.
            const double gain = std::max(0.0, 1.0 / speed - 1.0) * (1.0 + 2 * format.blockSeconds());
            const double worst = std::max(farLag(format), stream.clock.targetLag() + gain) + gain;
            std::vector<std::int64_t> upMoves;
            double mapping = stream.clock.hostTimeAt(0);
            std::int64_t at = 0;
            for (double h = requests.next(); h < 30.0; h = requests.next()) {
                stream.block(h);
                // Never ahead of the clock, nor further behind than that.
                ASSERT_GT(stream.lag, 0.0) << "at " << h;
                ASSERT_LT(stream.lag, worst) << "at " << h;
                ASSERT_GE(stream.lagAfter, 0.3 * Margin) << "at " << h;
                if (stream.clock.hostTimeAt(0) > mapping)
                    upMoves.push_back(at);
                mapping = stream.clock.hostTimeAt(0);
                at += format.block;
            }
            // Moving up comes once a second at most.
            for (std::size_t i = 1; i < upMoves.size(); ++i)
                EXPECT_GE(static_cast<double>(upMoves[i] - upMoves[i - 1]), format.rate) << i;
            if (speed < 1.0)
                EXPECT_GE(upMoves.size(), 2u);
            else
                EXPECT_TRUE(upMoves.empty());
        }
    }
}

TEST(AudioClock, FallsBackWhenTooCloseAndAtOnceWhenAhead)
{
    // The block's lag behind the host clock, whether a tone sounds, and
    // whether the mapping moves to put the block at the target lag.
    const double block = Sdl.blockSeconds();
    struct Case {
        const char* name;
        double lag;
        bool idle;
        bool moves;
    } cases[] = {
        {"at the target", block + Margin, true, false},
        {"a little close, idle", block + 0.5 * Margin, true, false},
        {"too close, idle", block + 0.2 * Margin, true, true},
        {"too close, a tone sounding", block + 0.2 * Margin, false, false},
        {"within a block, a tone sounding", 0.5 * Margin, false, false},
        {"all but caught up, a tone sounding", 0.2 * Margin, false, true},
        {"ahead, a tone sounding", -0.05, false, true},
        {"ahead, idle", -0.05, true, true},
        {"far behind, for one block", 0.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockFollower clock(Sdl.rate, Sdl.block, 10.0);
        const std::int64_t at = 4410;
        const double hostNow = clock.hostTimeAt(at) + c.lag;
        clock.follow(at, hostNow, c.idle);
        EXPECT_NEAR(hostNow - clock.hostTimeAt(at), c.moves ? clock.targetLag() : c.lag, 1e-9);
    }

    // A device that takes eight blocks at once while a tone sounds: the
    // stream is ahead of the clock within the burst and falls back at once.
    Stream stream(Sdl);
    stream.queue({0.0, 440.0, 5.0, 0.0});
    Requests requests(Sdl, Device{1.0, 0.0, 8});
    bool wasAhead = false;
    for (double h = requests.next(); h < 4.0; h = requests.next()) {
        stream.block(h);
        wasAhead = wasAhead || stream.lag < 0;
        ASSERT_GE(stream.lagAfter, 0.3 * Margin) << "at " << h;
    }
    EXPECT_TRUE(wasAhead);
}
