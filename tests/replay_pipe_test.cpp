// A replay verified from a pipe (--verify /dev/stdin) is read once, as it plays:
// never held whole, and with what a file gives, also for one that is
// malformed anywhere, cut short or altered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/Verification.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {
namespace {

// Two tests cover replays that come through a pipe. The first runs the program on the same bytes
// twice, once as a file and once through cat, and compares status, output and errors. The second
// works inside the test process: a thread feeds a FIFO while ReplayFileSource and its reader take
// events from it, and a shared byte count shows how far the writer had got when the first event
// came out.
const std::filesystem::path KeptDir = std::filesystem::path(TALLYBOT_SOURCE_DIR) / "tests" / "replays";

struct Verified {
    // Stays -1 for a run that did not exit normally, which no real exit status (0 to 255) can
    // equal.
    int status = -1;
    std::string out, err;
};

// --verify of the file at path, or of its bytes through a pipe.
Verified verify(const ScratchDir& dir, const std::string& path, bool throughAPipe)
{
    // The cd makes a relative path work and puts out and err in the scratch folder. In the piped
    // form the shell reports the status of the last command, so it is the program's and not cat's.
    const std::string cmd = "cd '" + dir.path() + "' && " + (throughAPipe ? "cat '" + path + "' | " : "") + "'" +
                            TALLYBOT_BINARY + "' --verify " + (throughAPipe ? "/dev/stdin" : "'" + path + "'") +
                            " >out 2>err";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out"), readWhole(dir / "err")};
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first occurrence changes, and text without a match comes back as it was.
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ReplayPipe, VerifiesAsTheFileDoes)
{
    const std::string kept = readWhole((KeptDir / "play-again.rep").string());
    ASSERT_FALSE(kept.empty());
    // Starting at size - 2 skips the newline that ends the text, so the search finds the one
    // before the last line: in "a\nbc\n" it finds index 1, and the last line starts at 2.
    const std::size_t lastLine = kept.rfind('\n', kept.size() - 2) + 1;
    // The start of a line, so that the text inserted there doesn't split an existing one.
    const std::size_t middle = kept.find('\n', kept.size() / 2) + 1;
    struct Case {
        std::string what, text;
        int status;
    };
    // Status 2 is for text that is malformed, 3 for a replay that the run parts from. The altered
    // score alone gives 3, but with junk after it 2 is expected, so the lines after the parting
    // still count.
    const Case cases[] = {
        {"as it was kept", kept, 0},
        {"the other kept replays too", readWhole((KeptDir / "terminal.rep").string()), 0},
        {"a line after the end of the run", kept + "k 0 enter\n", 2},
        {"a malformed line in the middle", kept.substr(0, middle) + "q 0 what\n" + kept.substr(middle), 2},
        {"a malformed line after the run parts", replaced(kept, "g 80 210 1", "g 80 220 1") + "junk\n", 2},
        {"not a replay", "hello\n", 2},
        {"empty", "", 2},
        {"cut short", kept.substr(0, lastLine), 3},
        {"a score altered", replaced(kept, "g 80 210 1", "g 80 220 1"), 3},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program reads it.
        std::ofstream(dir / "r.rep", std::ios::binary) << c.text;
        const Verified file = verify(dir, "r.rep", false);
        const Verified pipe = verify(dir, "r.rep", true);
        EXPECT_EQ(file.status, c.status) << c.what << ": " << file.err;
        EXPECT_EQ(pipe.status, file.status) << c.what << ": " << pipe.err;
        EXPECT_EQ(pipe.out, file.out) << c.what;
        // Named as the pipe instead of the file.
        EXPECT_EQ(pipe.err, replaced(file.err, "r.rep:", "/dev/stdin:")) << c.what;
    }
}

TEST(ReplayPipe, AReplayFromAPipeIsReadAsItIsAskedFor)
{
    ScratchDir dir;
    const std::string fifo = dir / "replay";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 8 MiB of events, far more than a pipe and a buffer hold.
    const std::string header = "tallybot-replay 2\nprogram tallybot 1.0.0\nseed 1\ndisplay palette\n"
                               "start 2000-01-01 00:00:00\n";
    const std::string event = "k 0 enter\n";
    // An event is 10 bytes, which makes 838860 events. They are sent in whole blocks of 1000, so
    // 838 blocks or 838000 events really go out.
    constexpr std::size_t Events = (8u << 20) / 10;
    // Atomic because the main thread reads it while the writer is still adding to it.
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        // Opening a FIFO for writing waits until something opens it for reading, so this needs a
        // thread of its own.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const auto put = [&](const std::string& text) {
            for (std::size_t at = 0; at < text.size();) {
                // A write may take only part of the text; the loop goes on from there and counts
                // just the bytes that were accepted.
                const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                if (n <= 0)
                    return false;
                at += static_cast<std::size_t>(n);
                written += static_cast<std::size_t>(n);
            }
            return true;
        };
        std::string block;
        for (int i = 0; i < 1000; ++i)
            block += event;
        bool ok = put(header);
        for (std::size_t i = 0; ok && i < Events / 1000; ++i)
            ok = put(block);
        ::close(fd);
    });
    std::size_t heldAfterTheFirstEvent = 0;
    std::size_t events = 0;
    {
        ReplayFileSource source(fifo);
        ASSERT_EQ(source.error(), "");
        EXPECT_FALSE(source.rereadable());
        const std::unique_ptr<ReplayReader> reader = source.reader();
        ASSERT_TRUE(reader->readHeader()) << reader->error();
        ReplayEvent e;
        ASSERT_TRUE(reader->next(e)) << reader->error();
        ++events;
        // The writer is held by the full pipe: what it wrote is at most what
        // the pipe and the reader's buffer take.
        heldAfterTheFirstEvent = written;
        // This empties the pipe, which lets the blocked writer finish and close its end.
        while (reader->next(e))
            ++events;
        EXPECT_EQ(reader->errorLine(), 0) << reader->error();
    }
    // Only after the join is the byte count final, as the last check needs.
    writer.join();
    // The 2 MiB limit is about a quarter of what is sent, so reading everything before the first
    // event would exceed it.
    EXPECT_LT(heldAfterTheFirstEvent, std::size_t{2} << 20) << "the pipe was read ahead of the reader";
    EXPECT_EQ(events, Events / 1000 * 1000);
    EXPECT_EQ(written, header.size() + events * event.size());
}

} // namespace
} // namespace tallybot::testing
