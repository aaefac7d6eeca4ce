// Score files and outputs in a shared sticky directory such as /tmp, where
// every user may make files and only a file's owner may replace it: links
// another user planted there are not followed, a table that several users
// share is saved by every one of them whatever their umask, and a save
// with nothing new waits for no lock and writes nothing.  The tests run as
// root and play the other users with made-up user ids.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/scores/ScoreStore.h"
#include "platform/DiskFiles.h"
#include "platform/OutputFile.h"
#include "support/HeadlessRun.h"
#include "support/ScoredGame.h"

using namespace tallybot;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

// The tables these tests read and save are files on the disk.
DiskFiles disk;

constexpr uid_t Root = 0;
constexpr uid_t OtherUser = 12345; // no such user: a stranger's files

// A scratch directory shared as /tmp is: sticky and writable by all.
// The program as other users can run it: a copy in a directory of the
// system's temporary one, since the build may lie where only root can reach
// it (under /root, say).  Made by the test, never by a child of it.
const std::string& programForOtherUsers()
{
    static const ScratchDir dir("program");
    static const std::string copy = [] {
        const std::string path = dir / "tallybot";
        std::filesystem::copy_file(TALLYBOT_BINARY, path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(path.c_str(), 0755);
        return path;
    }();
    return copy;
}

ScratchDir sharedDirectory()
{
    ScratchDir dir("shared");
    ::chmod(dir.path().c_str(), 01777);
    return dir;
}

// Three deaths standing still (a score of 0, saved at game over), then Q,
// which saves again and hands over to the menu program.
const std::string GameToTheEnd = "key enter\nwait 120\nkey q\nwait 3\n";

struct Player {
    uid_t uid = Root;
    mode_t umask = 022;
};

struct Outcome {
    int status = -1;
    std::string err;
};

// Starts the game headless in dir as the player, on the script (a file in
// dir) with the arguments after it; standard error goes to errFile.
pid_t startAs(const Player& player, const std::string& dir, const std::string& script,
              const std::vector<std::string>& args, const std::string& errFile)
{
    const std::string program = player.uid == Root ? std::string(TALLYBOT_BINARY) : programForOtherUsers();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || ::chdir(dir.c_str()) != 0)
        ::_exit(125);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (player.uid != Root && (::setgroups(0, nullptr) != 0 || ::setgid(player.uid) != 0 || ::setuid(player.uid) != 0))
        ::_exit(124);
    ::umask(player.umask);
    std::vector<std::string> all{program, "--headless", script, "--seed", "11"};
    all.insert(all.end(), args.begin(), args.end());
    tallybot::testing::execProgram(all);
}

Outcome play(const std::string& dir, const std::string& script, const std::vector<std::string>& args,
             const Player& player = {})
{
    std::ofstream(dir + "/script.txt", std::ios::binary) << script;
    const std::string errFile = dir + "/err.txt";
    const pid_t pid = startAs(player, dir, "script.txt", args, errFile);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome out{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readWhole(errFile)};
    ::unlink(errFile.c_str());
    return out;
}

// A file to be protected: in a directory only its owner (root) may enter.
struct Victim {
    ScratchDir dir{"private"};
    std::string path = dir / "secret";
    static constexpr const char* Bytes = "not to be touched\n";
    Victim()
    {
        std::ofstream(path, std::ios::binary) << Bytes;
        ::chmod(path.c_str(), 0600);
    }
    // Its bytes as they were, and nothing beside it (no backup of it).
    bool untouched() const
    {
        const auto files = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        return readWhole(path) == Bytes && files == 1;
    }
};

// A symbolic link at at to target, owned by owner.
void plantLink(const std::string& target, const std::string& at, uid_t owner)
{
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Files and runs of other users are made by changing owners and user ids,
// which only root may do.
bool actsAsOtherUsers() { return ::geteuid() == 0; }
constexpr const char* OtherUsersNeedRoot = "files and runs of other users need root";

TEST(SharedDirectory, AScoreFileLinkIsFollowedOnlyWhereTheKernelWouldFollowIt)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    const struct Case {
        const char* what;
        uid_t linkOwner;
        uid_t directoryOwner;
        bool followed;
    } cases[] = {
        {"another user's link", OtherUser, Root, false},
        {"the player's own link", Root, OtherUser + 1, true},
        {"the directory owner's link", OtherUser, OtherUser, true},
    };
    for (const Case& c : cases) {
        const ScratchDir dir = sharedDirectory();
        ASSERT_EQ(::chown(dir.path().c_str(), c.directoryOwner, c.directoryOwner), 0);
        const Victim victim;
        plantLink(victim.path, dir / "TALLYBOT.SCO", c.linkOwner);
        const Outcome out = play(dir.path(), GameToTheEnd, {"--score-file", dir / "TALLYBOT.SCO"});
        EXPECT_EQ(out.status, 0) << c.what;
        EXPECT_TRUE(isLink(dir / "TALLYBOT.SCO")) << c.what;
        if (c.followed) {
            // The table is saved where the link points, the odd file kept first.
            EXPECT_EQ(readWhole(victim.path), scoreFileText(ScoreTable{})) << c.what;
            EXPECT_EQ(readWhole(victim.path + ".bak"), Victim::Bytes) << c.what;
        } else {
            EXPECT_TRUE(victim.untouched()) << c.what;
            EXPECT_NE(out.err.find("symbolic link another user made in a shared directory"), std::string::npos)
                << c.what << ": " << out.err;
        }
    }
}

TEST(SharedDirectory, AnotherUsersLinkForAnOutputOrTheLockIsRefusedAndNothingIsWritten)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    const struct Case {
        const char* what;
        std::string name;          // the planted link
        std::vector<std::string> args; // the options naming it
        int status;
        std::string said;
    } cases[] = {
        {"--record", "run.replay", {"--record", "run.replay"}, 1, "cannot write the replay"},
        {"--wav", "sound.wav", {"--wav", "sound.wav"}, 1, "cannot write the WAV file"},
        {"--sound-log", "sound.log", {"--sound-log", "sound.log"}, 1, "cannot write the sound log"},
        {"the lock file", "TALLYBOT.SCO.lock", {}, 0, "lock file"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir = sharedDirectory();
        const Victim victim;
        const std::string table = scoreFileText(tallybot::testing::earlierTable());
        std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << table;
        plantLink(victim.path, dir / c.name, OtherUser);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--score-file", dir / "TALLYBOT.SCO"});
        const Outcome out = play(dir.path(), tallybot::testing::gameEndingWithName("player"), args);
        EXPECT_EQ(out.status, c.status) << c.what << ": " << out.err;
        EXPECT_TRUE(victim.untouched()) << c.what;
        EXPECT_TRUE(isLink(dir / c.name)) << c.what;
        EXPECT_NE(out.err.find(c.said), std::string::npos) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find("symbolic link"), std::string::npos) << c.what << ": " << out.err;
        if (c.name == "TALLYBOT.SCO.lock") {
            EXPECT_EQ(readWhole(dir / "TALLYBOT.SCO"), table) << "a save without its lock";
        }
    }
}

TEST(SharedDirectory, AnotherUsersLinkOnTheWayToTheFilesIsNotFollowedEither)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    // The player's files are to go into a folder of the shared directory
    // that another user has made a link to a private folder first.
    for (const char* option : {"--score-file", "--record"}) {
        const ScratchDir dir = sharedDirectory();
        const Victim victim;
        plantLink(victim.dir.path(), dir / "games", OtherUser);
        const std::vector<std::string> args =
            std::string(option) == "--record"
                ? std::vector<std::string>{"--record", dir / "games/run.replay", "--score-file", dir / "TALLYBOT.SCO"}
                : std::vector<std::string>{"--score-file", dir / "games/TALLYBOT.SCO"};
        const Outcome out = play(dir.path(), GameToTheEnd, args);
        EXPECT_TRUE(victim.untouched()) << option;
        EXPECT_NE(out.err.find("on its way is a symbolic link another user made"), std::string::npos)
            << option << ": " << out.err;
    }
}

TEST(SharedDirectory, FourUsersAtDifferentUmasksOnOneSharedTableKeepEveryEntry)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    constexpr int Rounds = 50;
    const Player players[] = {{12345, 022}, {12346, 077}, {12347, 002}, {12348, 027}};
    constexpr int Games = 4;
    const ScratchDir dir = sharedDirectory();
    const std::string path = dir / "TALLYBOT.SCO";
    // The table is the first player's, open to all.
    std::ofstream(path, std::ios::binary) << scoreFileText(tallybot::testing::earlierTable());
    ASSERT_EQ(::chown(path.c_str(), players[0].uid, players[0].uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    for (int g = 0; g < Games; ++g)
        std::ofstream(dir / ("game" + std::to_string(g) + ".txt"), std::ios::binary)
            << tallybot::testing::gameEndingWithName("player " + std::to_string(g));

    int kept = 0;
    std::string lossy;
    for (int round = 0; round < Rounds; ++round) {
        {
            // Written in place: the table stays the first player's.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << scoreFileText(tallybot::testing::earlierTable());
        }
        std::vector<pid_t> games;
        for (int g = 0; g < Games; ++g)
            games.push_back(startAs(players[g], dir.path(), "game" + std::to_string(g) + ".txt",
                                    {"--score-file", path}, dir / ("err" + std::to_string(g))));
        for (int g = 0; g < Games; ++g) {
            int status = 0;
            ASSERT_EQ(::waitpid(games[g], &status, 0), games[g]);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", game " << g;
            EXPECT_EQ(readWhole(dir / ("err" + std::to_string(g))), "") << "round " << round << ", game " << g;
        }
        const LoadedScores now = readScoreFile(disk, path);
        ASSERT_EQ(now.status, LoadedScores::Status::Exact) << "round " << round;
        std::set<std::string> names;
        for (int place = 0; place < Games; ++place) {
            const ScoreEntry& e = now.table.entries[static_cast<std::size_t>(place)];
            if (e.score == tallybot::testing::GameScore && e.name.rfind("player ", 0) == 0)
                names.insert(e.name);
        }
        kept += static_cast<int>(names.size());
        if (names.size() != std::size_t(Games))
            lossy += "round " + std::to_string(round) + ": " + std::to_string(names.size()) + " kept\n";
    }
    EXPECT_EQ(kept, Rounds * Games) << lossy;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, players[0].uid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    // No copy kept for the writes in place is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".bak"), std::string::npos) << e.path();
}

TEST(SharedDirectory, ALockFileTakesTheTablesModeWhateverTheUmask)
{
    const ScratchDir dir = sharedDirectory();
    const std::string path = dir / "TALLYBOT.SCO";
    for (const mode_t mode : {0666, 0644, 0600}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << scoreFileText(ScoreTable{});
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const mode_t before = ::umask(077);
        struct stat st {};
        {
            const FileLock lock(path);
            ASSERT_TRUE(lock.held());
            ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
        }
        ::umask(before);
        EXPECT_EQ(st.st_mode & 0777, mode & 0666) << std::oct << mode;
    }
}

TEST(SharedDirectory, ASaveWithNothingNewNeitherWaitsForTheLockNorWrites)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    // A full table, which the game's score of 0 does not enter; another
    // run holds the lock all the while.
    const struct Case {
        const char* what;
        Player player;
    } cases[] = {
        {"the table's owner", {}},
        {"a player who may not write it", {OtherUser, 022}},
    };
    for (const Case& c : cases) {
        const ScratchDir dir = sharedDirectory();
        const std::string path = dir / "TALLYBOT.SCO";
        const std::string table = scoreFileText(tallybot::testing::earlierTable());
        std::ofstream(path, std::ios::binary) << table;
        ::chmod(path.c_str(), 0644);
        struct stat before {};
        ::stat(path.c_str(), &before);
        const int lock = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT, 0666);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);

        const Outcome out = play(dir.path(), GameToTheEnd, {"--score-file", path}, c.player);
        ::close(lock);
        EXPECT_EQ(out.status, 0) << c.what;
        // A wait for the lock would have said that another run does not
        // finish; a write, that this player may not write the file.
        EXPECT_EQ(out.err, "") << c.what;
        struct stat after {};
        ::stat(path.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the file was written again";
        EXPECT_EQ(readWhole(path), table) << c.what;
    }
}

TEST(SharedDirectory, AWriteInPlaceStoppedAtAnyStepLeavesTheOldTableWholeBesideIt)
{
    const std::string oldBytes = scoreFileText(tallybot::testing::earlierTable());
    ScoreTable next = tallybot::testing::earlierTable();
    next.entries[0] = {500, "new", "01-01-2000  00:00:00"};
    const std::string newBytes = scoreFileText(next);
    // Each step the write in place takes after the rename is refused: the
    // copy's creation, write, flush, close and name, then the file's write,
    // flush and close; the ninth is never reached, and the save is done.
    for (int stopAt = 1; stopAt <= 9; ++stopAt) {
        const ScratchDir dir;
        const std::string path = dir / "TALLYBOT.SCO";
        std::ofstream(path, std::ios::binary) << oldBytes;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool refused = false;
            int steps = 0;
            const std::string error = replaceFile(path, newBytes, [&](FileStep step) {
                if (!refused) {
                    if (step != FileStep::Rename)
                        return 0;
                    refused = true;
                    return EPERM; // as in a sticky directory, the file another user's
                }
                if (++steps == stopAt)
                    ::_exit(3); // killed here
                return 0;
            });
            ::_exit(error.empty() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << stopAt;
        const std::string now = readWhole(path);
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(stopAt, 9);
            EXPECT_EQ(now, newBytes) << stopAt;
            EXPECT_FALSE(std::filesystem::exists(path + ".bak")) << stopAt << ": the copy is removed once written";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 3) << stopAt;
        EXPECT_TRUE(now == oldBytes || now == newBytes) << stopAt;
        // Before the copy has its name the file was not touched; from then
        // on the copy is whole.
        if (now != oldBytes || std::filesystem::exists(path + ".bak")) {
            EXPECT_EQ(readWhole(path + ".bak"), oldBytes) << stopAt;
        }
    }
}

TEST(SharedDirectory, AWriteInPlaceThatFailsSaysWhereTheOldTableIsKept)
{
    const ScratchDir dir;
    const std::string path = dir / "TALLYBOT.SCO";
    const std::string oldBytes = scoreFileText(tallybot::testing::earlierTable());
    std::ofstream(path, std::ios::binary) << oldBytes;
    int renames = 0, writes = 0;
    const std::string error = replaceFile(path, scoreFileText(ScoreTable{}), [&](FileStep step) {
        if (step == FileStep::Rename && ++renames == 1)
            return EPERM;
        // The copy's one write, then the file's.
        return step == FileStep::Write && ++writes == 3 ? ENOSPC : 0;
    });
    EXPECT_NE(error.find("cannot write it in place"), std::string::npos) << error;
    EXPECT_NE(error.find("kept as " + path + ".bak"), std::string::npos) << error;
    EXPECT_EQ(readWhole(path + ".bak"), oldBytes);
    EXPECT_EQ(readWhole(path), oldBytes);
}

namespace {

// Another user who swaps a name of the shared directory dir, for as long
// as it lives, between a regular file of his own (mode 666) and his link
// to target, each put there whole by rename() as an attacker would.
class Swapper {
public:
    Swapper(const std::string& dir, const std::string& name, const std::string& target)
    {
        const std::string at = dir + "/" + name;
        pid_ = ::fork();
        if (pid_ != 0) {
            // The name is the swapper's before anyone else makes it.
            struct stat st {};
            while (::lstat(at.c_str(), &st) != 0)
                ::usleep(100);
            return;
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(OtherUser) != 0 || ::setuid(OtherUser) != 0)
            ::_exit(124);
        ::umask(0);
        const std::string file = dir + "/.swap-file";
        const std::string link = dir + "/.swap-link";
        for (;;) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0)
                ::close(fd);
            ::rename(file.c_str(), at.c_str());
            ::symlink(target.c_str(), link.c_str());
            ::rename(link.c_str(), at.c_str());
        }
    }
    ~Swapper()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

private:
    pid_t pid_ = -1;
};

// Whether anything in dir that is not a link holds the victim's bytes, or
// belongs to root (the program's user, whose files there the swapper's
// link would have given it).
std::string leakIn(const std::string& dir)
{
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Looked at as it is, never through a link swapped in meanwhile.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        std::string bytes(4096, '\0');
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (bytes.find(Victim::Bytes) != std::string::npos)
            out += entry.path().filename().string() + " holds the victim's bytes\n";
        else if (st.st_uid == Root)
            out += entry.path().filename().string() + " is root's\n";
    }
    return out;
}

// A victim every user may read, as a root file 644 is: what a link swapped
// in would copy out or let be written.
struct ReadableVictim : Victim {
    ReadableVictim()
    {
        ::chmod(path.c_str(), 0644);
        ::chmod(dir.path().c_str(), 0755);
    }
};

// The attempts each race below makes: more than the swap ever needed to
// win against the opens that followed a link after the look.
constexpr int RaceAttempts = 3000;

} // namespace

TEST(SharedDirectory, AnOutputSwappedForAnotherUsersLinkAfterTheLookIsNeverWrittenThrough)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    const ScratchDir dir = sharedDirectory();
    const ReadableVictim victim;
    const Swapper swapper(dir.path(), "game.rep", victim.path);
    int opened = 0;
    for (int attempt = 0; attempt < RaceAttempts && victim.untouched(); ++attempt) {
        std::string error;
        if (std::FILE* out = openOutputFile(dir / "game.rep", error)) {
            ++opened;
            std::fputs("written\n", out);
            std::fclose(out);
        }
    }
    EXPECT_TRUE(victim.untouched()) << "written through the link after " << opened << " opens";
    EXPECT_GT(opened, 0) << "the regular file was never opened: the race proved nothing";
}

TEST(SharedDirectory, ATableSwappedForAnotherUsersLinkIsNeverReadCopiedOrJudgedThroughIt)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    const ScratchDir dir = sharedDirectory();
    const ReadableVictim victim;
    const std::string table = dir / "TALLYBOT.SCO";
    int saved = 0;
    std::string leak;
    {
        const Swapper swapper(dir.path(), "TALLYBOT.SCO", victim.path);
        for (int attempt = 0; attempt < RaceAttempts && leak.empty(); attempt += 10) {
            ScoreTable entered;
            enterEntries(entered, {{static_cast<double>(100 + attempt), "Root", "01-01-2000  00:00:00"}});
            for (int save = 0; save < 10; ++save)
                if (saveScoreTable(disk, table, {}, entered).error.empty())
                    ++saved;
            leak = leakIn(dir.path());
        }
    }
    EXPECT_EQ(leak, "") << "after " << saved << " saves";
    EXPECT_TRUE(victim.untouched());
    EXPECT_GT(saved, 0) << "no save went through: the race proved nothing";
}

TEST(SharedDirectory, ATableInAFolderThePlayerMayNotWriteIsSaidOfTheFolderNotTheLock)
{
    if (!actsAsOtherUsers())
        GTEST_SKIP() << OtherUsersNeedRoot;
    const ScratchDir dir("readonly");
    ::chmod(dir.path().c_str(), 0755); // root's: the other player may read it, not make files in it
    const Outcome out = play(dir.path(), GameToTheEnd, {"--score-file", dir / "TALLYBOT.SCO"}, {OtherUser});
    EXPECT_NE(out.err.find("may not make a file in its folder " + dir.path() + ": Permission denied"),
              std::string::npos)
        << out.err;
    EXPECT_EQ(out.err.find("lock file"), std::string::npos) << out.err;
}
