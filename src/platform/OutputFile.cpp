#include "platform/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileReplace.h"

namespace tallybot {

namespace {

// Tries to open path once; -1 with errno EAGAIN when the name changed
// under the look (a link or a file made there meanwhile): look again.
// Every open is of the end of path's links as resolveLinks judged them,
// with O_NOFOLLOW, and nothing is emptied before the file opened has been
// looked at: a link swapped in after the look is never followed.
int openOnce(const std::string& path, std::string& error)
{
    std::string lastLink;
    const std::string real = resolveLinks(path, error, &lastLink);
    if (!error.empty()) {
        errno = EPERM;
        return -1;
    }
    constexpr int Flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    // A file there already: no O_CREAT, which the kernel's protected_regular
    // refuses for another user's file in a sticky directory.
    int fd = ::open(real.c_str(), Flags);
    if (fd < 0 && errno == ENOENT) {
        // Nothing there: made here, never through a link planted meanwhile
        // (O_EXCL never follows one).
        fd = ::open(real.c_str(), Flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            return fd;
        if (errno == EEXIST)
            errno = EAGAIN;
        // A link of the system's own whose target is no path (a pipe or a
        // terminal of /dev/fd): opened as the system follows it, and taken
        // only when it is no regular file, which a link swapped in could
        // name.
        if (errno == ENOENT && !lastLink.empty()) {
            fd = ::open(lastLink.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            struct stat st {};
            if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))) {
                ::close(fd);
                errno = EAGAIN;
                return -1;
            }
        }
        return fd;
    }
    if (fd < 0) {
        if (errno == ELOOP)
            errno = EAGAIN; // made a link since the look
        return -1;
    }
    // A regular file is emptied once it is the one opened; a FIFO or a
    // device is taken as it is.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Where path would be: its links followed, its directory resolved.
std::string placeOf(const std::string& path)
{
    std::string error;
    const std::string p = resolveLinks(path, error);
    if (p.empty())
        return path;
    const auto slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr)
        return p;
    return std::string(resolved) + "/" + name;
}

} // namespace

std::FILE* openOutputFile(const std::string& path, std::string& error)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string refused;
        const int fd = openOnce(path, refused);
        if (fd < 0 && errno == EAGAIN)
            continue;
        if (fd < 0) {
            error = refused.empty() ? std::strerror(errno) : refused;
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            error = std::strerror(errno);
            ::close(fd);
        }
        return file;
    }
    error = std::strerror(EAGAIN);
    return nullptr;
}

bool sameOutputFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    const bool aThere = ::stat(a.c_str(), &sa) == 0;
    const bool bThere = ::stat(b.c_str(), &sb) == 0;
    if (aThere && bThere)
        return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aThere || bThere)
        return false;
    return placeOf(a) == placeOf(b);
}

} // namespace tallybot
