#include "app/ReplaySession.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "game/scores/ScoreStore.h"
#include "pc/Printable.h"

namespace tallybot {

namespace {

// Reads a whole file of at most limit bytes; false when it cannot be read
// (errno says why) and true with more than limit bytes read when it is longer.
// Plain stdio: the C++ streams would bring their locales into the page.
bool readFile(const std::string& path, std::size_t limit, std::string& out)
{
    errno = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    out.clear();
    char buffer[65536];
    std::size_t got = 0;
    while (out.size() <= limit && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        out.append(buffer, got);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed) {
        errno = error != 0 ? error : EIO;
        return false;
    }
    return true;
}

// Writes text to a new file at path; a failure leaves no file, so that the
// replay's table is empty, as a missing file would leave it, not cut short.
void writeFile(const std::string& path, const std::string& text)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !whole)
        ::unlink(path.c_str());
}

// Removes the scratch directory and the files the score table's saves left
// in it (the table, its backups, its lock): it holds no directories.
void removeScratchDirectory(const std::string& path)
{
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((path + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

std::vector<ReplayTableEntry> tableEntries(const ScoreTable& table)
{
    std::vector<ReplayTableEntry> out;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const ScoreEntry& e = table.entries[i];
        if (!(e == ScoreEntry{}))
            out.push_back({static_cast<int>(i) + 1, e.score, e.name, e.stamp});
    }
    return out;
}

ScoreTable scoreTable(const std::vector<ReplayTableEntry>& entries)
{
    ScoreTable table;
    for (const ReplayTableEntry& e : entries)
        table.entries[static_cast<std::size_t>(e.place - 1)] = ScoreEntry{e.score, e.name, e.stamp};
    return table;
}

std::string scratchDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallybot-replay-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
        return {};
    return path;
}

} // namespace

std::string programVersion()
{
    const std::string text = VersionText;
    return text.substr(0, text.find('\n'));
}

ReplaySession::ReplaySession(const Options& options, ReplayHost::PastACut shownPastACut)
    : shownPastACut_(shownPastACut)
{
    if (!options.recordPath.empty()) {
        name_ = options.recordPath;
        errno = 0;
        recordFile_ = std::fopen(name_.c_str(), "wb");
        if (!recordFile_) {
            error_ = "tallybot: cannot write the replay to '" + printable(name_) + "': " + std::strerror(errno);
            errorStatus_ = 1;
        }
        return;
    }
    const std::optional<std::string>& path = options.replayPath ? options.replayPath : options.verifyPath;
    if (!path)
        return;
    name_ = *path;
    verifying_ = options.verifyPath.has_value();
    speed_ = options.replaySpeed;
    std::string text;
    if (!readFile(name_, MaxReplayBytes, text)) {
        error_ = "tallybot: cannot read the replay '" + printable(name_) + "': " + std::strerror(errno);
        errorStatus_ = 2;
        return;
    }
    ReplayParse parsed = parseReplay(text);
    if (!parsed.error.empty()) {
        error_ = "tallybot: " + printable(name_) + ": " + std::to_string(parsed.errorLine) + ": " + parsed.error;
        errorStatus_ = 2;
        return;
    }
    scratchDir_ = scratchDirectory();
    if (scratchDir_.empty()) {
        error_ = std::string("tallybot: no scratch directory for the replay's copy of the table: ") +
                 std::strerror(errno);
        errorStatus_ = 1;
        return;
    }
    replay_ = std::make_unique<Replay>(std::move(parsed.replay));
}

ReplaySession::~ReplaySession()
{
    replayHost_.reset();
    recorder_.reset();
    if (recordFile_)
        std::fclose(recordFile_);
    if (!scratchDir_.empty())
        removeScratchDirectory(scratchDir_);
}

std::optional<DisplayKind> ReplaySession::display(std::optional<DisplayKind> asked) const
{
    if (replay_)
        return replay_->header.display;
    return asked;
}

Host& ReplaySession::wrap(Host& inner, MachineSetup& setup, double realClockRate)
{
    if (recordFile_) {
        ReplayHeader header;
        header.program = programVersion();
        header.seed = setup.seed ? *setup.seed : inner.clockSeed();
        header.display = inner.display();
        header.start = wallTimeOf(inner.localTime());
        header.keys = setup.keys;
        // The game reads the same file as it starts, a moment later.
        header.table = tableEntries(readScoreFile(setup.scoreFile).table);
        const double hold = realClockRate > 0 ? RecordingHost::DefaultHold * realClockRate : 0;
        recorder_ = std::make_unique<RecordingHost>(inner, recordFile_, header, hold);
        setup.audioClock = &inner;
        return *recorder_;
    }
    if (!replay_)
        return inner;
    setup.seed = replay_->header.seed;
    setup.keys = replay_->header.keys;
    setup.audioClock = &inner;
    setup.scoreFile = scratchDir_ + "/TALLYBOT.SCO";
    if (!replay_->header.table.empty())
        writeFile(setup.scoreFile, scoreFileText(scoreTable(replay_->header.table)));
    replayHost_ = std::make_unique<ReplayHost>(inner, *replay_,
                                               verifying_ ? ReplayHost::PastACut::Part : shownPastACut_);
    return *replayHost_;
}

std::string ReplaySession::name() const { return printable(name_); }

std::string ReplaySession::recordedSoFar() const
{
    if (!recorder_)
        return {};
    std::string text;
    if (!readFile(name_, MaxReplayBytes, text))
        return {};
    return text + recorder_->stopLine();
}

std::string ReplaySession::finish(ProgramExit& exit)
{
    std::string out;
    if (recordFile_) {
        int error = recorder_ ? recorder_->writeError() : 0;
        errno = 0;
        if (std::fclose(recordFile_) != 0 && error == 0)
            error = errno != 0 ? errno : EIO;
        recordFile_ = nullptr;
        if (error != 0) {
            out += "tallybot: the replay could not be written whole to " + printable(name_) + ": " +
                   std::strerror(error) + "\n";
            if (exit.status == 0)
                exit.status = 1;
        }
    }
    if (replay_) {
        exit.handOverTo.clear();
        if (replayHost_ && replayHost_->parting()) {
            const ReplayParting& p = *replayHost_->parting();
            out += printable(name_) + ": " + std::to_string(p.line) + ": the run parted from the replay here: " +
                   p.message;
            if (replay_->header.program != programVersion())
                out += " (the replay was made by " + printable(replay_->header.program) + "; this is " +
                       programVersion() + ")";
            out += "\n";
            exit.status = 3;
        } else if (replayHost_ && replayHost_->endedAtTheCut()) {
            out += "tallybot: " + printable(name_) + ": " + std::to_string(replay_->endLine) +
                   ": the replay ends here, cut short: shown up to its last event\n";
        }
    }
    return out;
}

} // namespace tallybot
