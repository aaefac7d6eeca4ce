// The terminal as its locale and terminfo entry describe it: a locale that
// is not UTF-8 gets plain ASCII, a terminal without cursor addressing is
// refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "support/PtyRun.h"

namespace tallybot::testing {
namespace {

TEST(TerminalLocale, ANonUtf8LocaleGetsNoByteAboveAscii)
{
    PtyRun run(24, 80);
    run.start("xterm", {"--seed", "1"}, {{"LANG", "C"}, {"LC_ALL", "C"}, {"TALLYBOT_TEST_CLOCK_RATE", "20"}});
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Score:")) << run.output;
    // The board, the walls and the player are on the screen by now.
    ASSERT_TRUE(run.readUntil("Hi Score:")) << run.output;
    run.send("\x03");
    const int status = run.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    std::size_t high = 0;
    for (const char c : run.output)
        if (static_cast<unsigned char>(c) > 0x7F)
            ++high;
    EXPECT_EQ(high, 0u) << "bytes above 0x7F in a C locale";
    // The walls come through the terminal's line-drawing set.
    EXPECT_NE(run.output.find("\x1b(0"), std::string::npos);
}

TEST(TerminalLocale, ATerminalThatCannotMoveItsCursorIsRefused)
{
    PtyRun run(24, 80);
    run.start("dumb");
    const int status = run.waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.output.find("the terminal 'dumb' cannot move its cursor"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b[?1049h"), std::string::npos) << "the terminal was not taken";
}

} // namespace
} // namespace tallybot::testing
