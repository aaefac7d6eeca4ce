/*
 * Carries one run from its options to its closing messages, either recording it, replaying it or
 * leaving it alone. The constructor opens the recording or checks the replay and reads its header,
 * and leaves any failure in error_ for the caller to look at first. wrap() then puts the matching
 * host around the entry's own, and finish() closes the recording and settles the exit status. The
 * wrapping hosts borrow recordFile_ and reader_, so the session must outlive the machine that
 * plays on them.
 */
#include "app/ReplaySession.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/FileReplace.h"
#include "platform/OutputFile.h"
#include "pc/Printable.h"

namespace tallybot {

std::string programVersion()
{
    // Without a newline find gives npos, and substr then keeps the whole text.
    const std::string text = VersionText;
    return text.substr(0, text.find('\n'));
}

ReplaySession::ReplaySession(const Options& options, ReplayHost::PastACut shownPastACut)
    : shownPastACut_(shownPastACut)
{
    if (!options.recordPath.empty()) {
        name_ = options.recordPath;
        std::string why;
        recordFile_ = openOutputFile(name_, why);
        if (!recordFile_) {
            error_ = "tallybot: cannot write the replay to '" + printable(name_) + "': " + printable(why);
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
    // A replay shown is checked whole before anything is shown: a pipe is
    // read into memory for that.
    source_ = std::make_unique<ReplayFileSource>(name_, ReplayFileSource::OnePass::InMemory);
    if (!source_->error().empty()) {
        error_ = source_->error();
        errorStatus_ = 2;
        return;
    }
    int line = 0;
    // The check reads a reader of its own to the end; playing needs the fresh one made below,
    // which starts again from the first byte.
    error_ = checkReplay([this] { return source_->reader(); }, line);
    if (!error_.empty()) {
        // Named as the other errors are: "tallybot: FILE: LINE: message".
        error_ = "tallybot: " + printable(name_) + ": " + error_;
        errorStatus_ = 2;
        return;
    }
    reader_ = source_->reader();
    // display() and wrap() take their values from this header, so it is read here, before either
    // can be called.
    reader_->readHeader();
}

ReplaySession::~ReplaySession()
{
    // The hosts go before the file and the reader they were given.
    replayHost_.reset();
    recorder_.reset();
    if (recordFile_)
        std::fclose(recordFile_);
}

std::optional<DisplayKind> ReplaySession::display(std::optional<DisplayKind> asked) const
{
    if (reader_)
        return reader_->header().display;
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
        // The hold is real time turned into game time: 2 ms at a clock rate of 10 is 0.02 game
        // seconds.
        const double hold = realClockRate > 0 ? RecordingHost::DefaultHold * realClockRate : 0;
        recorder_ = std::make_unique<RecordingHost>(inner, recordFile_, header, hold);
        setup.audioClock = &inner;
        return *recorder_;
    }
    if (!reader_)
        return inner;
    setup.seed = reader_->header().seed;
    setup.keys = reader_->header().keys;
    setup.audioClock = &inner;
    replayHost_ = std::make_unique<ReplayHost>(inner, *reader_,
                                               verifying_ ? ReplayHost::PastACut::Part : shownPastACut_);
    // The table goes into the replay's memory files under setup.scoreFile, so the caller must have
    // set that path before wrap().
    if (reader_->header().version == 1)
        giveReplayTable(*replayHost_, reader_->header(), setup.scoreFile);
    return *replayHost_;
}

std::string ReplaySession::name() const { return printable(name_); }

std::string ReplaySession::recordedSoFar() const
{
    if (!recorder_)
        return {};
    const FileRead written = readFileBounded(name_, MaxReplayBytes);
    if (written.kind != FileKind::Regular)
        return {};
    // The stop line is added to the returned copy only; the file on disk stays open for more
    // events.
    return written.bytes + recorder_->stopLine();
}

std::string ReplaySession::finish(ProgramExit& exit)
{
    std::string out;
    if (recordFile_) {
        int error = recorder_ ? recorder_->writeError() : 0;
        errno = 0;
        // fclose comes first in the condition so that the file is closed even when a write had
        // already failed; the earlier error is the one reported.
        if (std::fclose(recordFile_) != 0 && error == 0)
            error = errno != 0 ? errno : EIO;
        recordFile_ = nullptr;
        if (error != 0) {
            out += "tallybot: the replay could not be written whole to " + printable(name_) + ": " +
                   std::strerror(error) + "\n";
            // A status the run itself made nonzero is kept.
            if (exit.status == 0)
                exit.status = 1;
        }
    }
    if (reader_) {
        exit.handOverTo.clear();
        if (replayHost_ && replayHost_->parting()) {
            out += partingMessage(name_, *replayHost_->parting(), reader_->header()) + "\n";
            exit.status = 3;
        } else if (replayHost_ && replayHost_->endedAtTheCut()) {
            out += "tallybot: " + printable(name_) + ": " + std::to_string(reader_->endLine()) +
                   ": the replay ends here, cut short: shown up to its last event\n";
        }
    }
    return out;
}

} // namespace tallybot
