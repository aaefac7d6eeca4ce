// The terminal game and what lies around it: terminals without colours,
// outputs that fail or wait (a pipe whose reader leaves, a file size limit,
// a FIFO nobody reads), the exit status that says so, and Ctrl-C on a
// terminal that is not the program's controlling terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;

// The parameters of every SGR sequence (CSI ... m) in the output.
std::set<int> sgrParameters(const std::string& out)
{
    std::set<int> found;
    for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
        std::size_t end = at + 2;
        while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';'))
            ++end;
        if (end >= out.size() || out[end] != 'm')
            continue;
        const std::string params = out.substr(at + 2, end - at - 2);
        std::size_t from = 0;
        while (from <= params.size()) {
            const std::size_t semi = std::min(params.find(';', from), params.size());
            found.insert(semi > from ? std::stoi(params.substr(from, semi - from)) : 0);
            from = semi + 1;
        }
    }
    return found;
}

bool anyColour(const std::set<int>& sgr)
{
    for (const int p : sgr)
        if ((p >= 30 && p <= 49) || (p >= 90 && p <= 107))
            return true;
    return false;
}

} // namespace

TEST(TerminalOutputs, AnEntryWithoutColoursGetsTheMonochromeDisplay)
{
    // vt100 is in every terminfo database and lists no colours; xterm, the
    // control, lists 8.
    const struct {
        const char* term;
        bool colours;
    } cases[] = {{"vt100", false}, {"xterm", true}};
    for (const auto& c : cases) {
        PtyRun run(25, 80);
        run.start(c.term);
        ASSERT_TRUE(run.readUntil("Press any key to begin.")) << c.term;
        run.readFor(0.2);
        const std::set<int> sgr = sgrParameters(run.output);
        EXPECT_EQ(anyColour(sgr), c.colours) << c.term;
        if (!c.colours) {
            EXPECT_TRUE(sgr.count(7) || sgr.count(1) || sgr.count(4)) << c.term << ": drawn with attributes";
        }
        run.send("\x03");
        const int status = run.waitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << c.term;
    }
}
