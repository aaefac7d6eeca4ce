// The speaker's queue and modes on the headless host's virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/Speaker.h"
#include "support/TestMachine.h"

using namespace tallybot;
using tallybot::testing::SoundRecorder;
using tallybot::testing::TestMachine;

namespace {

struct SpeakerTest : ::testing::Test {
    TestMachine m;
    // Every element with the host time at which it was queued.
    SoundRecorder& rec = m.sounds;

    // Each element begins where the one before it ends.
    void expectBackToBack(std::size_t from = 1)
    {
        for (std::size_t i = from; i < rec.elements.size(); ++i)
            EXPECT_NEAR(rec.elements[i].start, rec.elements[i - 1].end(), 1e-9) << i;
    }
    // No element was queued while 32 unfinished ones were ahead of it.
    void expectQueueBound()
    {
        for (std::size_t i = Speaker::QueueLength; i < rec.elements.size(); ++i)
            EXPECT_GE(rec.queuedAt[i] + 1e-9, rec.elements[i - Speaker::QueueLength].end()) << i;
    }
};

const std::string Intro = "mfmsl16o2c>c<ge>c<gep16c#>c#<g#f>c#<g#fp16c>c<ge>c<gep16l32gf#gg#ag#aba#b>c8";
const std::string ExtraLife = "l32o3c>c<c>c<";

std::string intermissionTune()
{
    const std::string once = std::string("gg ge24d24 gg b") + "p12 gg ge24d24 gg ep12" + "gg ge24d24 gg b" +
                             ">c dc <bg b12.gp12";
    return once + once;
}

} // namespace

TEST_F(SpeakerTest, IntroPlaysInTheForeground)
{
    m.host.sleepUntil(1.0);
    m.spk.playMusic(Intro);
    ASSERT_EQ(rec.elements.size(), 35u);
    EXPECT_DOUBLE_EQ(rec.elements[0].start, 1.0);
    expectBackToBack();
    expectQueueBound();
    // The call returns when the whole tune has played.
    EXPECT_NEAR(m.now(), 1.0 + 3.875, 1e-9);
    EXPECT_EQ(m.spk.queued(), 0u);
    EXPECT_NEAR(rec.elements[0].hz, 130.813, 0.001);
    EXPECT_NEAR(rec.elements[0].on, 0.09375, 1e-12);
    EXPECT_NEAR(rec.elements[0].off, 0.03125, 1e-12);
    EXPECT_FALSE(m.spk.state().background);
    EXPECT_EQ(m.spk.state().articulation, Articulation::Staccato);
}

TEST_F(SpeakerTest, IntermissionReturnsWhenTheLast32ElementsFitTheQueue)
{
    m.spk.playMusic("mbmno1l12");
    EXPECT_TRUE(rec.elements.empty());
    EXPECT_EQ(m.now(), 0.0);
    m.spk.playMusic(intermissionTune());
    ASSERT_EQ(rec.elements.size(), 68u);
    expectBackToBack();
    expectQueueBound();
    EXPECT_NEAR(rec.elements.back().end(), 10.5, 1e-9);
    // The 68th element could be queued once the 36th had finished: the
    // first run of the tune (5.25 s) and two notes of 1/6 s.
    EXPECT_NEAR(m.now(), rec.elements[35].end(), 1e-9);
    EXPECT_NEAR(m.now(), 5.25 + 2.0 / 6.0, 1e-9);
    EXPECT_EQ(m.spk.queued(), 32u);
}

TEST_F(SpeakerTest, ModeOnlyStringPlaysNothing)
{
    m.spk.playMusic("mb");
    m.spk.tone(400, 8);
    EXPECT_EQ(m.now(), 0.0); // background: the tone plays on
    m.spk.playMusic("mf");
    EXPECT_EQ(rec.elements.size(), 1u);
    EXPECT_FALSE(m.spk.state().background);
    // In the foreground again, the call waits for what is still queued.
    EXPECT_NEAR(m.now(), 8 / 18.2, 1e-9);
    m.spk.playMusic("mf");
    EXPECT_EQ(rec.elements.size(), 1u);
    EXPECT_NEAR(m.now(), 8 / 18.2, 1e-9);
}

TEST_F(SpeakerTest, ExtraLifeAfterTheIntroIsStaccatoInTheForeground)
{
    m.spk.playMusic(Intro);
    const double before = m.now();
    m.spk.playMusic(ExtraLife);
    ASSERT_EQ(rec.elements.size(), 39u);
    for (std::size_t i = 35; i < 39; ++i) {
        EXPECT_NEAR(rec.elements[i].on, 0.0625 * 0.75, 1e-12) << i;
        EXPECT_NEAR(rec.elements[i].off, 0.0625 * 0.25, 1e-12) << i;
    }
    EXPECT_NEAR(rec.elements[35].hz, 261.626, 0.001);
    EXPECT_NEAR(rec.elements[36].hz, 523.251, 0.001);
    EXPECT_NEAR(m.now(), before + 0.25, 1e-9);
}

TEST_F(SpeakerTest, ExtraLifeAfterAnIntermissionIsNormalInTheBackground)
{
    m.spk.playMusic(Intro);
    m.spk.playMusic("mbmno1l12");
    m.spk.playMusic(intermissionTune());
    EXPECT_LT(m.now(), rec.elements.back().end());
    m.host.sleepUntil(13.0); // the game goes on while the tune plays
    EXPECT_GT(rec.elements.back().end(), 13.0);
    const double queuedEnd = rec.elements.back().end();
    m.spk.playMusic(ExtraLife);
    ASSERT_EQ(rec.elements.size(), 35u + 68u + 4u);
    for (std::size_t i = 103; i < 107; ++i) {
        EXPECT_NEAR(rec.elements[i].on, 0.0625 * 7 / 8, 1e-12) << i;
        EXPECT_GT(rec.elements[i].hz, 0.0) << i;
    }
    // Queued behind the rest of the tune, and the call did not wait for it.
    EXPECT_NEAR(rec.elements[103].start, queuedEnd, 1e-9);
    EXPECT_EQ(m.now(), 13.0);
    expectQueueBound();
    // A lost life selects the foreground again, which waits for all of it.
    m.spk.playMusic("mf");
    EXPECT_NEAR(m.now(), queuedEnd + 0.25, 1e-9);
}

TEST_F(SpeakerTest, TonesFollowTheModeAndStartNoEarlierThanNow)
{
    m.spk.tone(400, 8);
    EXPECT_NEAR(m.now(), 8 / 18.2, 1e-9);
    m.host.sleepUntil(2.0);
    m.spk.tone(37, 1);
    EXPECT_DOUBLE_EQ(rec.elements[1].start, 2.0); // not at the end of the old tone
    EXPECT_NEAR(rec.elements[1].on, 1 / 18.2, 1e-12);
    EXPECT_EQ(rec.elements[1].off, 0.0);

    m.spk.playMusic("mb");
    const double t = m.now();
    for (int i = 0; i < 40; ++i)
        m.spk.tone(100 + i, 2);
    expectQueueBound();
    EXPECT_NEAR(m.now(), rec.elements[2 + 40 - 1 - Speaker::QueueLength].end(), 1e-9);
    EXPECT_NEAR(rec.elements[2].start, t, 1e-12);
    expectBackToBack(3);

    // Lengths of nothing add nothing; a frequency of nothing is a rest.
    const std::size_t count = rec.elements.size();
    m.spk.tone(400, 0);
    m.spk.tone(400, -3);
    EXPECT_EQ(rec.elements.size(), count);
    m.spk.tone(0, 4);
    ASSERT_EQ(rec.elements.size(), count + 1);
    EXPECT_EQ(rec.elements.back().hz, 0.0);
    EXPECT_EQ(rec.elements.back().on, 0.0);
    EXPECT_NEAR(rec.elements.back().off, 4 / 18.2, 1e-12);
}

TEST_F(SpeakerTest, BeepIsAQuarterSecondAt800Hz)
{
    m.spk.beep();
    ASSERT_EQ(rec.elements.size(), 1u);
    EXPECT_EQ(rec.elements[0].hz, 800.0);
    EXPECT_EQ(rec.elements[0].on, 0.25);
    EXPECT_NEAR(m.now(), 0.25, 1e-12);
    m.spk.playMusic("mb");
    m.spk.beep();
    EXPECT_NEAR(m.now(), 0.25, 1e-12);
    EXPECT_EQ(m.spk.queued(), 1u);
}

namespace {

// The headless host, counting the bells the speaker asks it for.
struct BellCountingHost : HeadlessHost {
    using HeadlessHost::HeadlessHost;
    void bell() override { ++bells; }
    int bells = 0;
};

} // namespace

TEST(SpeakerBell, EachBeepAndNothingElseAsksForTheBellOnce)
{
    std::istringstream script("wait 1000\n");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen("/dev/null", "w"), std::fclose);
    BellCountingHost host(script, out.get(), DisplayKind::Palette);
    ASSERT_EQ(host.check(), std::nullopt);
    Speaker spk(host);

    spk.beep();
    EXPECT_EQ(host.bells, 1);
    spk.tone(440, 2);
    spk.tone(0, 2);
    spk.playMusic("l16cdefgab>c");
    EXPECT_EQ(host.bells, 1) << "tones and music are no beep";
    // In the background the beeps queue up; each asks once, as it is queued.
    spk.playMusic("mb");
    for (int i = 0; i < 3; ++i)
        spk.beep();
    EXPECT_EQ(host.bells, 4);
}
