#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallybot {

namespace {

int stepError(const FileStepHook& hook, FileStep step)
{
    return hook ? hook(step) : 0;
}

std::string describe(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The directory part of a path, for flushing the rename to disk.
std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside its final path that takes that path only on commit.
// Dropped before commit, it removes itself and leaves the old file alone.
class NewFile {
public:
    NewFile(std::string path, const FileStepHook& hook) : path_(std::move(path)), hook_(hook) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
    }

    bool open()
    {
        // A name no other save uses, also one of another copy of the game.
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = path_ + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
            if (const int e = stepError(hook_, FileStep::Create))
                return fail("cannot create a new file beside it", e);
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                tempPath_ = candidate;
                return true;
            }
            if (errno != EEXIST)
                return fail("cannot create a new file beside it", errno);
        }
        return fail("cannot create a new file beside it", EEXIST);
    }

    void keepMode(mode_t mode) { ::fchmod(fd_, mode); }

    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (const int e = stepError(hook_, FileStep::Write))
                return fail("cannot write", e);
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail("cannot write", errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool commit()
    {
        if (const int e = stepError(hook_, FileStep::Sync))
            return fail("cannot flush to disk", e);
        if (::fsync(fd_) != 0)
            return fail("cannot flush to disk", errno);
        const int fd = fd_;
        fd_ = -1;
        if (const int e = stepError(hook_, FileStep::Close)) {
            ::close(fd);
            return fail("cannot close", e);
        }
        if (::close(fd) != 0)
            return fail("cannot close", errno);
        if (const int e = stepError(hook_, FileStep::Rename))
            return fail("cannot rename the new file over it", e);
        if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
            return fail("cannot rename the new file over it", errno);
        tempPath_.clear();
        // Make the rename itself last; where a directory cannot be flushed
        // the new file is in place all the same.
        const int dir = ::open(directoryOf(path_).c_str(), O_RDONLY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what, int error)
    {
        error_ = describe(what, error);
        return false;
    }

    std::string path_;
    const FileStepHook& hook_;
    std::string tempPath_;
    int fd_ = -1;
    std::string error_;
};

// Where a save really lands: a symbolic link is followed, so that the link
// stays and the file it points to is replaced.
std::string resolvedPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// Writes straight into something that is not a regular file (a device such
// as /dev/null, a pipe): renaming over it would replace the device itself.
std::string writeInPlace(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return describe("cannot open it for writing", errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return describe("cannot write", e);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

} // namespace

std::string replaceFile(const std::string& givenPath, std::string_view contents, const FileStepHook& hook)
{
    const std::string path = resolvedPath(givenPath);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
        return writeInPlace(path, contents);
    NewFile file(path, hook);
    if (!file.open())
        return file.error();
    // The new file keeps the old one's permissions.
    if (exists && S_ISREG(old.st_mode))
        file.keepMode(old.st_mode & 07777);
    if (!file.write(contents) || !file.commit())
        return file.error();
    return {};
}

std::string copyFileSafely(const std::string& from, const std::string& to, bool& fromMissing,
                           const FileStepHook& hook)
{
    fromMissing = false;
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) {
        fromMissing = errno == ENOENT;
        return fromMissing ? std::string() : describe("cannot read it", errno);
    }
    NewFile file(to, hook);
    std::string error;
    if (file.open()) {
        char buf[65536];
        for (;;) {
            const std::size_t n = std::fread(buf, 1, sizeof buf, in);
            if (n > 0 && !file.write(std::string_view(buf, n))) {
                error = file.error();
                break;
            }
            if (n < sizeof buf) {
                if (std::ferror(in))
                    error = describe("cannot read it", errno);
                else if (!file.commit())
                    error = file.error();
                break;
            }
        }
    } else {
        error = file.error();
    }
    std::fclose(in);
    return error;
}

std::string renameFile(const std::string& from, const std::string& to, const FileStepHook& hook)
{
    if (const int e = stepError(hook, FileStep::Rename))
        return describe("cannot rename it", e);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return describe("cannot rename it", errno);
    return {};
}

} // namespace tallybot
