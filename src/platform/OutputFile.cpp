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
int openOnce(const std::string& path, std::string& error)
{
    error = linkProblem(path);
    if (!error.empty()) {
        errno = EPERM;
        return -1;
    }
    constexpr int Flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return -1;
        // Nothing there: made here, and a link planted meanwhile is not
        // followed (O_EXCL never follows one).
        const int fd = ::open(path.c_str(), Flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST)
            errno = EAGAIN;
        return fd;
    }
    if (S_ISLNK(st.st_mode))
        return ::open(path.c_str(), Flags | O_CREAT | O_TRUNC, 0666); // a link that may be followed
    // A file there already: no O_CREAT, which the kernel's protected_regular
    // refuses for another user's file in a sticky directory, and no link
    // put in its place meanwhile.
    const int fd = ::open(path.c_str(), Flags | O_TRUNC | O_NOFOLLOW);
    if (fd < 0 && (errno == ELOOP || errno == ENOENT))
        errno = EAGAIN;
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
