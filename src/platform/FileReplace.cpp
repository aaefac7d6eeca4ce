#include "platform/FileReplace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallybot {

namespace {

// Links followed at most, as the system itself does.
constexpr int MaxLinks = 40;
// Names tried for a copy kept aside: to, to.1 ... to.999.
constexpr int MaxKeptNames = 1000;
// How long a save waits for another one to let go of the lock: far longer
// than any save takes, so that only a stopped process makes it give up.
constexpr long LockPollNanoseconds = 2000000; // 2 ms
constexpr int LockPolls = 5000;               // 10 s

// Asked between the polls of a wait for another process's lock.
bool (*gWaitCutShort)() = nullptr;

int stepError(const FileStepHook& hook, FileStep step)
{
    return hook ? hook(step) : 0;
}

std::string describe(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The directory part of a path, for flushing a rename to disk and for
// looking beside a file.
std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the symbolic link at p (lstat gave link) is not to be followed: the
// rule of the kernel's protected_symlinks, which links followed here by
// hand escape.  In a sticky world-writable directory (such as /tmp) a link
// is followed only when it belongs to this process's effective user or to
// the directory's owner; anyone may plant one there, naming any file the
// player can write.  Empty when it may be followed.
std::string plantedLinkProblem(const std::string& p, const struct stat& link)
{
    struct stat dir {};
    if (::stat(directoryOf(p).c_str(), &dir) != 0)
        return {}; // the next step says what is wrong with the path
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid)
        return {};
    return "it is a symbolic link another user made in a shared directory, and is not followed";
}

// Why a directory on the way to path is a link not to be followed (see
// plantedLinkProblem); empty when none is.  The system follows the links
// before each one, as it will when path is opened.
std::string plantedDirectoryLink(const std::string& path)
{
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (!plantedLinkProblem(dir, st).empty())
            return "the directory " + dir +
                   " on its way is a symbolic link another user made in a shared directory, and is not followed";
    }
    return {};
}

// Makes a rename or a new link last; where a directory cannot be flushed
// the name is in place all the same.
void syncDirectoryOf(const std::string& path)
{
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool isNullDevice(const struct stat& st)
{
    struct stat null {};
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// What a file that is not a regular one is, for a message.
std::string kindName(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "not a file of a known kind";
}

std::string notRegular(const struct stat& st) { return "it is " + kindName(st) + ", not a regular file"; }

// How many times a file whose name changes under the look is looked at again.
constexpr int LooksAtAChangingName = 10;

constexpr const char* ChangingLinks = "it keeps changing into a symbolic link while it is looked at";

// What is at path, as a FileRead without bytes, and its lstat in st.  With
// follow, path's links are followed first (see resolveLinks: one not to be
// followed makes it Failed) and real is set to the end of the chain;
// without, a link there is Failed.  The end of the chain is looked at
// without following it, so that what st describes is what a later open of
// real with O_NOFOLLOW finds, or that open fails.
FileRead examine(const std::string& path, struct stat& st, bool follow, std::string& real)
{
    FileRead r;
    for (int look = 0; look < LooksAtAChangingName; ++look) {
        std::string error;
        real = follow ? resolveLinks(path, error) : path;
        if (!error.empty()) {
            r.kind = FileKind::Failed;
            r.problem = std::move(error);
            return r;
        }
        if (::lstat(real.c_str(), &st) != 0) {
            r.kind = errno == ENOENT ? FileKind::Missing : FileKind::Failed;
            if (r.kind == FileKind::Failed)
                r.problem = describe("cannot look at it", errno);
            // A link of the system's own whose target is no path (a pipe or
            // a socket of /dev/fd): what it is, by the system; such a file
            // is never opened here, so following it does no harm.
            if (r.kind == FileKind::Missing && real != path && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                break;
            return r;
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (!follow) {
            r.kind = FileKind::Failed;
            r.problem = "it has been made a symbolic link while it was saved, and is not followed";
            return r;
        }
        // A link put there since the links were followed: follow it too.
        if (look + 1 == LooksAtAChangingName) {
            r.kind = FileKind::Failed;
            r.problem = ChangingLinks;
            return r;
        }
    }
    if (S_ISREG(st.st_mode))
        r.kind = FileKind::Regular;
    else if (isNullDevice(st))
        r.kind = FileKind::NullDevice;
    else {
        r.kind = FileKind::Special;
        r.problem = notRegular(st);
    }
    return r;
}

// Reads up to limit bytes of fd into out; false with errno set on an error.
bool readUpTo(int fd, std::size_t limit, std::string& out)
{
    char buf[16384];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buf, limit - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Writes all of bytes to fd; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes, const FileStepHook& hook)
{
    while (!bytes.empty()) {
        if (const int e = stepError(hook, FileStep::Write))
            return e;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The mode to make a new file with that is to have old's owner and mode:
// only its owner's bits, so that no one else may open it before it has the
// owner and mode it keeps (keepOwnerAndMode), whatever the umask.
mode_t firstMode(const struct stat& old) { return old.st_mode & 0600; }

// A name of the series to, to.1, to.2 ...
std::string keptName(const std::string& to, int n) { return n == 0 ? to : to + "." + std::to_string(n); }

// Whether the regular file at path is the one open as fd (its stat in
// held), or holds the same bytes as its first size bytes, which are what a
// copy of it of at most size bytes holds; fd is read from its start.
bool sameBytes(int fd, const struct stat& held, long long size, const std::string& path)
{
    const int other = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (other < 0)
        return false;
    struct stat st {};
    bool same = ::fstat(other, &st) == 0 && S_ISREG(st.st_mode);
    if (same && st.st_dev == held.st_dev && st.st_ino == held.st_ino) {
        ::close(other);
        return true; // a second name of the file itself
    }
    same = same && st.st_size == size && ::lseek(fd, 0, SEEK_SET) == 0;
    std::string a, b;
    for (long long left = size; same;) {
        a.clear();
        b.clear();
        const auto chunk = static_cast<std::size_t>(std::min<long long>(65536, left));
        if (!readUpTo(fd, chunk, a) || !readUpTo(other, chunk, b) || a != b)
            same = false;
        else if (a.empty())
            break;
        left -= static_cast<long long>(a.size());
    }
    ::close(other);
    return same;
}

// Whether a name of the series to, to.1 ... up to the first free one is
// the regular file open as in (st its stat) or a copy of its first maxBytes
// bytes: a keeping of it by an earlier save that went no further.  keptAs
// is set to that name.
bool keptAlready(int in, const struct stat& st, const std::string& to, std::size_t maxBytes, std::string& keptAs)
{
    const long long most = maxBytes > static_cast<std::size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(maxBytes);
    const long long size = std::min<long long>(st.st_size, most);
    for (int n = 0; n < MaxKeptNames; ++n) {
        const std::string name = keptName(to, n);
        struct stat there {};
        if (::lstat(name.c_str(), &there) != 0)
            return false;
        if (sameBytes(in, st, size, name)) {
            keptAs = name;
            return true;
        }
    }
    return false;
}

// Gives the file at from the first free name of the series to, to.1 ...;
// never replaces a file.  With move, from loses its own name.  Where the
// file system has no hard links, the file is moved there instead, after a
// look that the name is free.
int linkToFree(const std::string& from, const std::string& to, std::string& keptAs, bool move)
{
    for (int n = 0; n < MaxKeptNames; ++n) {
        const std::string name = keptName(to, n);
        if (::link(from.c_str(), name.c_str()) == 0) {
            if (move)
                ::unlink(from.c_str());
            keptAs = name;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return errno;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0)
            continue;
        if (errno != ENOENT)
            return errno;
        if (::rename(from.c_str(), name.c_str()) != 0)
            return errno;
        keptAs = name;
        return 0;
    }
    return EEXIST;
}

// A new file beside a file, under a name of the pattern that
// removeAbandonedNewFiles knows, that takes its final name only on
// commit.  Dropped before commit, it removes itself and leaves the old
// file alone.
class NewFile {
public:
    NewFile(std::string beside, const FileStepHook& hook) : beside_(std::move(beside)), hook_(hook) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
    }

    // Made with mode (as the umask leaves it) or narrower.
    bool open(mode_t mode = 0666)
    {
        // A name no other save uses, also one of another copy of the game
        // or of another thread of this one (the score server's savers).
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate =
                beside_ + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
            if (const int e = stepError(hook_, FileStep::Create))
                return fail("cannot create a new file beside it", e);
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

    // The old file's owner where the system lets this process give it, its
    // group where the process is one of the group, and its mode (after the
    // owner, which may clear the set-id bits).
    // Where the file system keeps neither, the file has what it has.
    bool keepOwnerAndMode(const struct stat& old)
    {
        if (const int e = stepError(hook_, FileStep::Mode))
            return fail("cannot give the new file its owner and mode", e);
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0)
            ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd_, old.st_mode & 07777);
        return true;
    }

    bool write(std::string_view bytes)
    {
        if (const int e = writeAll(fd_, bytes, hook_))
            return fail("cannot write", e);
        return true;
    }

    // Renamed over path.
    bool commit(const std::string& path)
    {
        if (!finish())
            return false;
        int e = stepError(hook_, FileStep::Rename);
        if (e == 0 && ::rename(tempPath_.c_str(), path.c_str()) != 0)
            e = errno;
        if (e != 0) {
            renameRefused_ = e == EPERM || e == EACCES;
            return fail("cannot rename the new file over it", e);
        }
        tempPath_.clear();
        syncDirectoryOf(path);
        return true;
    }

    // Given the first free name of the series to, to.1 ...; keptAs is set.
    bool commitToFree(const std::string& to, std::string& keptAs)
    {
        if (!finish())
            return false;
        if (const int e = stepError(hook_, FileStep::Rename))
            return fail("cannot give the copy its name", e);
        if (const int e = linkToFree(tempPath_, to, keptAs, true))
            return fail("cannot give the copy its name", e);
        tempPath_.clear();
        syncDirectoryOf(to);
        return true;
    }

    const std::string& error() const { return error_; }
    // The last commit failed as the system would not let this process
    // replace the file (a sticky directory, the file another user's).
    bool renameRefused() const { return renameRefused_; }

private:
    bool finish()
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
        return true;
    }

    bool fail(const std::string& what, int error)
    {
        error_ = describe(what, error);
        return false;
    }

    std::string beside_;
    const FileStepHook& hook_;
    std::string tempPath_;
    int fd_ = -1;
    std::string error_;
    bool renameRefused_ = false;
};

// Why this process may not write the existing file at path, as the system
// judges it (owner, group, mode, access lists, a read-only mount); empty
// when it may, or when there is no file.
std::string writeProblem(const std::string& path)
{
#ifdef __EMSCRIPTEN__
    // The page's file system has one user, and its faccessat takes no flags.
    const int result = ::access(path.c_str(), W_OK);
#else
    // The effective ids, which a game installed set-group-id writes with.
    int result = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        result = ::access(path.c_str(), W_OK);
#endif
    if (result == 0 || errno == ENOENT)
        return {};
    return describe("may not write to it", errno);
}

// Digits only, at least one, at most max of them.
bool allDigits(const std::string& s, std::size_t max)
{
    if (s.empty() || s.size() > max)
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

FileRead examineFile(const std::string& path, bool followLinks)
{
    struct stat st {};
    std::string real;
    return examine(path, st, followLinks, real);
}

FileRead readFileBounded(const std::string& path, std::size_t maxBytes, bool followLinks)
{
    for (int look = 0; look < LooksAtAChangingName; ++look) {
        struct stat st {};
        std::string real;
        FileRead r = examine(path, st, followLinks, real);
        if (r.kind != FileKind::Regular)
            return r;
        // The end of the chain itself, never a link put in its place since
        // the look.  O_NONBLOCK: should the name have become a FIFO since,
        // the open does not wait for a writer.
        const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOENT)
                continue; // changed since the look: look again
            r.kind = FileKind::Failed;
            r.problem = describe("cannot read it", errno);
            return r;
        }
        // What was opened is what was looked at, or the name changed between.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        if (!readUpTo(fd, maxBytes + 1, r.bytes)) {
            r.kind = FileKind::Failed;
            r.problem = describe("cannot read it", errno);
            r.bytes.clear();
        } else if (r.bytes.size() > maxBytes) {
            r.truncated = true;
            r.bytes.resize(maxBytes);
        }
        ::close(fd);
        return r;
    }
    FileRead changing;
    changing.kind = FileKind::Failed;
    changing.problem = ChangingLinks;
    return changing;
}

std::string linkProblem(const std::string& path)
{
    std::string error;
    resolveLinks(path, error);
    return error;
}

std::string resolveLinks(const std::string& path, std::string& error, std::string* lastLink)
{
    error = plantedDirectoryLink(path);
    if (!error.empty())
        return {};
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p; // a file, nothing yet, or a path the next step reports on
        if (lastLink)
            *lastLink = p;
        if (std::string planted = plantedLinkProblem(p, st); !planted.empty()) {
            error = std::move(planted);
            return {};
        }
        if (hops == MaxLinks) {
            error = describe("cannot follow its links", ELOOP);
            return {};
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0)
            return p;
        if (static_cast<std::size_t>(n) == sizeof buf) {
            error = describe("cannot follow its links", ENAMETOOLONG);
            return {};
        }
        const std::string target(buf, static_cast<std::size_t>(n));
        const auto slash = p.rfind('/');
        p = target[0] == '/' || slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
    }
}

namespace {

// Why the lock file of the file at path could not be opened or made, as
// the player asks it of the file: a folder or a file system that takes no
// new file is said as such, a lock file that stands in the way by name.
std::string lockProblem(const std::string& path, const std::string& lockPath, int error)
{
    if (error == EROFS)
        return "it is on a file system that is mounted read-only";
    struct stat lock {};
    if ((error == EACCES || error == EPERM) && ::lstat(lockPath.c_str(), &lock) != 0)
        return describe("may not make a file in its folder " + directoryOf(path), error);
    return describe("cannot open its lock file " + lockPath, error);
}

} // namespace

FileLock::FileLock(const std::string& path, const FileStepHook& hook) : lockPath_(path + ".lock")
{
    if (stepError(hook, FileStep::Lock) != 0)
        return;
    // The lock file is made with the file's own mode, whatever this
    // player's umask, so that everyone who may save to the file may open
    // its lock; without a file yet, the umask decides as for the file.
    struct stat file {};
    const bool fileMode = ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    const mode_t mode = fileMode ? (file.st_mode & 0666) : 0666;
    for (int poll = 0; poll < LockPolls;) {
        // Read-only is enough for flock, and lets any player open a lock
        // file another one left.  An existing one is opened without
        // O_CREAT, which the kernel's protected_regular would refuse for
        // another user's file in a sticky directory.
        int fd = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) {
            const mode_t umask = fileMode ? ::umask(0) : 0;
            fd = ::open(lockPath_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            const int e = errno;
            if (fileMode)
                ::umask(umask);
            if (fd < 0 && e == EEXIST) {
                ++poll; // made by another save a moment ago
                continue;
            }
            errno = e;
        }
        if (fd < 0) {
            problem_ = lockProblem(path, lockPath_, errno);
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK)
                return; // no locks here
            if (gWaitCutShort && gWaitCutShort()) {
                cutShort_ = true;
                return;
            }
            // A signal cuts the pause short, and the next poll asks again.
            const struct timespec pause {0, LockPollNanoseconds};
            ::nanosleep(&pause, nullptr);
            ++poll;
            continue;
        }
        // The holder before may have removed the file just before it let
        // go: then this lock is on a file no longer there, and the next
        // one to come may lock a new one.  Only the file under the name counts.
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    busy_ = true;
}

void setLockWaitCutShort(bool (*askedToEnd)()) { gWaitCutShort = askedToEnd; }

FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so that no one locks it after this.
    ::unlink(lockPath_.c_str());
    ::close(fd_);
}

void removeAbandonedNewFiles(const std::string& path)
{
    const std::string dir = directoryOf(path);
    const std::string prefix = nameOf(path) + ".new-";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const struct dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string::npos || !allDigits(rest.substr(0, dash), 9) || !allDigits(rest.substr(dash + 1), 20))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        if (pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // its save may be going on still
        const std::string full = dir + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(full.c_str());
    }
    ::closedir(d);
}

namespace {

// Copies the regular file open as in (st its stat), which is at from, at
// most maxBytes of it, to a new file under the first free name of to,
// to.1 ...; keptAs is set.
std::string copyOpenFile(int in, const struct stat& st, const std::string& from, const std::string& to,
                         std::string& keptAs, const FileStepHook& hook, std::size_t maxBytes = SIZE_MAX)
{
    std::string error;
    NewFile file(from, hook);
    if (::lseek(in, 0, SEEK_SET) != 0) {
        error = describe("cannot read it", errno);
    } else if (!file.open(firstMode(st)) || !file.keepOwnerAndMode(st)) {
        error = file.error();
    } else {
        std::string chunk;
        for (std::size_t left = maxBytes;; left -= chunk.size()) {
            chunk.clear();
            if (!readUpTo(in, std::min<std::size_t>(65536, left), chunk)) {
                error = describe("cannot read it", errno);
                break;
            }
            if (chunk.empty()) {
                if (!file.commitToFree(to, keptAs))
                    error = file.error();
                break;
            }
            if (!file.write(chunk)) {
                error = file.error();
                break;
            }
        }
    }
    return error;
}

// Writes contents over the regular file at path in place: for a file this
// process may write but not replace.  The file as it was is first copied
// whole to a new name of the series path.bak, path.bak.1 ..., flushed to
// disk, and removed only once the new contents are: a crash or a full disk
// midway leaves that copy whole beside a file that may be half written.
std::string writeInPlace(const std::string& path, std::string_view contents, const FileStepHook& hook)
{
    const int out = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (out < 0)
        return describe("cannot open it to write it in place", errno);
    struct stat st {};
    if (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(out);
        return notRegular(st);
    }
    std::string kept;
    if (std::string error = copyOpenFile(out, st, path, path + ".bak", kept, hook); !error.empty()) {
        ::close(out);
        return "it cannot be replaced, and could not be kept as " + path + ".bak before it is written in place (" +
               error + ")";
    }
    int e = ::lseek(out, 0, SEEK_SET) == 0 ? writeAll(out, contents, hook) : errno;
    const char* what = "cannot write it in place";
    if (e == 0 && ::ftruncate(out, static_cast<off_t>(contents.size())) != 0)
        e = errno;
    if (e == 0) {
        what = "cannot flush it to disk";
        e = stepError(hook, FileStep::Sync);
        if (e == 0 && ::fsync(out) != 0)
            e = errno;
    }
    if (e == 0) {
        what = "cannot close it";
        e = stepError(hook, FileStep::Close);
    }
    if (::close(out) != 0 && e == 0)
        e = errno;
    if (e != 0)
        return describe(what, e) + "; what it held is kept as " + kept;
    ::unlink(kept.c_str());
    syncDirectoryOf(kept);
    return {};
}

// Follows givenPath's links to path and looks at what is there (kind, st):
// why a replacement would be refused, or empty.
std::string refusal(const std::string& givenPath, std::string& path, FileKind& kind, struct stat& st)
{
    const FileRead what = examine(givenPath, st, true, path);
    kind = what.kind;
    if (kind == FileKind::Special || kind == FileKind::Failed)
        return what.problem;
    if (kind == FileKind::Regular)
        return writeProblem(path);
    return {};
}

} // namespace

std::string replaceProblem(const std::string& givenPath)
{
    std::string path;
    FileKind kind = FileKind::Missing;
    struct stat st {};
    return refusal(givenPath, path, kind, st);
}

namespace {

// Replaces givenPath as replaceFile does; with inPlace false a file that
// may be written but not replaced is left as it is, and refused is set.
std::string replace(const std::string& givenPath, std::string_view contents, const FileStepHook& hook, bool inPlace,
                    bool& refused)
{
    refused = false;
    std::string path;
    FileKind kind = FileKind::Missing;
    struct stat old {};
    if (std::string problem = refusal(givenPath, path, kind, old); !problem.empty())
        return problem;
    if (kind == FileKind::NullDevice)
        return {};
    {
        NewFile file(path, hook);
        if (!file.open(kind == FileKind::Regular ? firstMode(old) : 0666))
            return file.error();
        if (kind == FileKind::Regular && !file.keepOwnerAndMode(old))
            return file.error();
        if (!file.write(contents))
            return file.error();
        if (file.commit(path))
            return {};
        // A file another user owns in a sticky directory (a table shared
        // in /tmp) may be written but not replaced.
        if (kind != FileKind::Regular || !file.renameRefused())
            return file.error();
        refused = true;
        if (!inPlace)
            return file.error();
    }
    return writeInPlace(path, contents, hook);
}

// Whether the system lets this process rename a file over the regular
// file at path (no link in its last component): anywhere but in a sticky
// directory, there only for the file's owner, the directory's, or root.
bool mayReplaceWhole(const std::string& path)
{
    struct stat file {}, dir {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::stat(directoryOf(path).c_str(), &dir) != 0)
        return false;
    const uid_t me = ::geteuid();
    return (dir.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || dir.st_uid == me;
}

// Gives the file at from the first free name of to, to.1 ... by a hard
// link only; the errno why not (EEXIST: every name is taken).
int hardLinkToFree(const std::string& from, const std::string& to, std::string& keptAs)
{
    for (int n = 0; n < MaxKeptNames; ++n) {
        const std::string name = keptName(to, n);
        if (::link(from.c_str(), name.c_str()) == 0) {
            keptAs = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

std::string replaceFile(const std::string& givenPath, std::string_view contents, const FileStepHook& hook)
{
    bool refused = false;
    return replace(givenPath, contents, hook, true, refused);
}

std::string replaceKeepingOld(const std::string& path, std::string_view contents, bool keepOld,
                              const std::string& backup, std::string& keptAs, std::string& notKept,
                              std::size_t maxCopy, const FileStepHook& hook)
{
    keptAs.clear();
    notKept.clear();
    // A file that may not be replaced needs no backup either.
    if (std::string problem = replaceProblem(path); !problem.empty())
        return problem;
    if (!keepOld)
        return replaceFile(path, contents, hook);
    // A file that is to be replaced whole keeps its bytes under a second
    // name, however large it is, at no cost; the new file takes the first.
    // Kept already, by an earlier save that went no further.
    if (const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW); in >= 0) {
        struct stat st {};
        const bool kept = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && keptAlready(in, st, backup, maxCopy, keptAs);
        ::close(in);
        if (kept)
            return replaceFile(path, contents, hook);
    }
    std::string linked;
    if (mayReplaceWhole(path)) {
        if (const int e = stepError(hook, FileStep::Rename))
            return "the old file could not be kept as " + backup + " (" + describe("cannot give it another name", e) +
                   ")";
    }
    if (mayReplaceWhole(path) && hardLinkToFree(path, backup, linked) == 0) {
        syncDirectoryOf(backup);
        bool refused = false;
        std::string error = replace(path, contents, hook, false, refused);
        if (error.empty() || !refused) {
            keptAs = linked;
            return error;
        }
        // Written in place after all, which would write the second name
        // too: kept by a copy instead.
        ::unlink(linked.c_str());
    }
    std::string kept;
    bool missing = false;
    const std::string error = copyToFreeName(path, backup, kept, missing, hook, maxCopy);
    if (error == describe("cannot give the copy its name", EEXIST)) {
        // Every name of the series is taken: the save goes on, and says so.
        notKept = "every name from " + backup + " to " + keptName(backup, MaxKeptNames - 1) +
                  " is taken, so the old file was not kept";
    } else if (!error.empty()) {
        // A file that cannot even be read can still be given a second name.
        if (readFileBounded(path, 0, false).kind != FileKind::Failed ||
            !linkToFreeName(path, backup, kept, hook).empty())
            return "the old file could not be kept as " + backup + " (" + error + ")";
    }
    keptAs = kept;
    return replaceFile(path, contents, hook);
}

std::string copyToFreeName(const std::string& from, const std::string& to, std::string& keptAs, bool& fromMissing,
                           const FileStepHook& hook, std::size_t maxBytes)
{
    fromMissing = false;
    keptAs.clear();
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (in < 0) {
        fromMissing = errno == ENOENT;
        if (errno == ELOOP)
            return "it has been made a symbolic link while it was saved, and is not followed";
        return fromMissing ? std::string() : describe("cannot read it", errno);
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return notRegular(st);
    }
    if (keptAlready(in, st, to, maxBytes, keptAs)) {
        ::close(in);
        return {};
    }

    std::string error = copyOpenFile(in, st, from, to, keptAs, hook, maxBytes);
    ::close(in);
    return error;
}

std::string linkToFreeName(const std::string& from, const std::string& to, std::string& keptAs,
                           const FileStepHook& hook)
{
    keptAs.clear();
    if (const int e = stepError(hook, FileStep::Rename))
        return describe("cannot give it another name", e);
    if (const int e = linkToFree(from, to, keptAs, false))
        return describe("cannot give it another name", e);
    syncDirectoryOf(to);
    return {};
}

std::string makeFolders(const std::string& path)
{
    // Each folder from the top down; those there already are passed by.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && folder.back() != '/' && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make the folder " + folder + ": " + std::strerror(errno);
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "cannot make the folder " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder";
    return {};
}

} // namespace tallybot
