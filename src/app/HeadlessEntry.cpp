// The headless entry: the script from a file (checked whole before anything
// runs, then read again as the clock needs it) or from standard input or a
// pipe (checked line by line as it arrives), the seed 1 unless one is given,
// a palette display unless another is asked for.
// With --replay the replay gives the keys and the script only waits and
// dumps: a key or type line in it is an error.
#include "app/Entries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/EntryRun.h"
#include "app/Outputs.h"
#include "hosts/headless/HeadlessHost.h"
#include "hosts/headless/Script.h"
#include "pc/Printable.h"

namespace tallybot {

namespace {

// The script's lines as they are, up to the first that would type keys:
// there the script ends for the host, and error() says where and why.
class KeylessScript : public std::streambuf {
public:
    explicit KeylessScript(std::istream& in) : in_(in) {}
    const std::string& error() const { return error_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (!error_.empty() || ended_)
            return traits_type::eof();
        const LineRead read = readScriptLine(in_, line_);
        if (read == LineRead::End)
            return traits_type::eof();
        if (read == LineRead::Unreadable)
            throw ScriptReadError(line_); // for the host to say
        ++lineNumber_;
        if (read == LineRead::TooLong) {
            // Passed on too long, for the host to refuse; nothing after it.
            line_ += "xx";
            ended_ = true;
        } else if (parseScriptLine(line_).command.kind == ScriptCommand::Kind::Keys) {
            error_ = std::to_string(lineNumber_) +
                     ": key and type have no place in a script that plays a replay: the replay gives the keys";
            return traits_type::eof();
        } else {
            line_ += '\n';
        }
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(*gptr());
    }

    // Back to the start, where the script underneath can go there too.
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        in_.clear();
        if (pos != pos_type(0) || !(which & std::ios_base::in) || !in_.seekg(0))
            return pos_type(off_type(-1));
        lineNumber_ = 0;
        ended_ = false; // a key line found stays found
        setg(nullptr, nullptr, nullptr);
        return pos;
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        return dir == std::ios_base::beg ? seekpos(pos_type(off), which) : pos_type(off_type(-1));
    }

private:
    std::istream& in_;
    std::string line_;
    int lineNumber_ = 0;
    bool ended_ = false;
    std::string error_;
};

} // namespace

int playHeadless(const Options& options)
{
    EntrySteps steps;
    steps.clash = clashingOutputs(options);
    std::optional<KeylessScript> keyless;
    const auto keyLine = [&] { return keyless ? keyless->error() : std::string(); };
    steps.play = [&](ReplaySession& replay) -> PlayedRun {
        const std::string& path = *options.headlessScript;
        const bool fromInput = path == "-";
        const std::string named = fromInput ? std::string("standard input") : "'" + printable(path) + "'";
        const int fd = fromInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return refuseRun("tallybot: cannot open script " + named + ": " + std::strerror(errno), 2);
        struct Closer {
            int fd;
            ~Closer()
            {
                if (fd != STDIN_FILENO)
                    ::close(fd);
            }
        } closer{fd};
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        if (known && S_ISDIR(st.st_mode))
            return refuseRun("tallybot: " + named + " is a directory, not a script", 2);
        // A file is checked whole first and then read again; what comes
        // through a pipe is checked as it arrives.  Neither is held in memory.
        const bool checkFirst = !fromInput && known && S_ISREG(st.st_mode);
        ScriptSource source(fd);
        std::istream fromFd(&source);
        std::istream* script = &fromFd;
        std::optional<std::istream> keylessScript;
        if (replay.replaying()) {
            keyless.emplace(*script);
            script = &keylessScript.emplace(&*keyless);
        }
        HeadlessHost host(*script, stdout, replay.display(options.display).value_or(DisplayKind::Palette));
        if (checkFirst) {
            if (const auto error = host.check())
                return refuseRun(*error, 2);
            if (!keyLine().empty())
                return refuseRun(keyLine(), 2);
        }
        MachineSetup setup = machineSetup(options, /*hostHasAudio*/ false);
        if (!setup.seed)
            setup.seed = 1;
        setup.listeners.push_back(&host); // the "sounds" dump
        return playMachine(host, replay, setup);
    }; // the host prints its exit note as it goes
    steps.finish = [&](ProgramExit& exit, std::string& trouble) {
        // The dumps on standard output, written whole or said not to be.
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            trouble += "tallybot: the dumps could not be written whole to standard output";
            trouble += errno != 0 ? std::string(": ") + std::strerror(errno) + "\n" : "\n";
            if (exit.status == 0)
                exit.status = 1;
        }
        if (!keyLine().empty()) {
            // A script from standard input ended at a key line.
            trouble += keyLine() + "\n";
            exit.status = 2;
        }
    };
    return runEntry(options, steps);
}

} // namespace tallybot
