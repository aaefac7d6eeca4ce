#pragma once
// The disk's file service.  Replacing a file so that it is never seen
// half written: the new contents go to a new file beside the old one, which
// is flushed to disk and only then renamed over the old.  A crash, a kill or
// a full disk at any moment leaves either the old file or the new one, whole.
// Around it: reading a file without ever waiting on it, following symbolic
// links, an advisory lock over the saves of one file, backups that never
// replace an earlier one, and the clearing away of what killed saves left.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/Files.h"

namespace tallybot {

// The steps of a replacement, in the order they are made.
// Mode: the new file, made with no more than its owner's bits, is given the
// owner and mode of the file it replaces or copies.
enum class FileStep { Lock, Create, Mode, Write, Sync, Close, Rename };

// Called before each step (before every write call for Write); a result
// other than 0 makes that step fail with that errno value.  Lets tests fail
// or stop a save at any point.  A failed Lock is taken as a file system
// without locks.
using FileStepHook = std::function<int(FileStep)>;

// Reads a regular file, at most maxBytes of it.  Anything else is never
// opened, so that a FIFO or a device cannot make it wait or read for ever.
// With followLinks false, path must be the end of its links already (see
// resolveLinks): a link there is Failed, never followed.  Either way the
// file read is the one looked at, also where its name changes meanwhile.
FileRead readFileBounded(const std::string& path, std::size_t maxBytes, bool followLinks = true);

// What path names, without reading it; problem as for readFileBounded.
FileRead examineFile(const std::string& path, bool followLinks = true);

// The path of the file that path names: a symbolic link in its last
// component is followed to what it names, also where that does not exist
// yet, a relative link counting from the link's own directory.  Other
// components are left to the system.  On a circle of links or too long a
// chain, error says so and the result is empty; so it does for a link the
// kernel's protected_symlinks would not follow: one in a sticky
// world-writable directory (such as /tmp) that belongs neither to this
// process's effective user nor to the directory's owner, in the last
// component or in a directory on the way.  Reading and examining a file
// refuse such a link too (FileKind::Failed).
// lastLink, when given, is set to the last link followed (empty: none).
std::string resolveLinks(const std::string& path, std::string& error, std::string* lastLink = nullptr);

// Why the links of path are not followed (see resolveLinks); empty when
// they may be, or when there are none.
std::string linkProblem(const std::string& path);

// An advisory lock over the saves of the file at path (a path without
// links in its last component: see resolveLinks), held from construction
// to destruction.  It is a flock on path + ".lock", which is there only
// while the lock is held, so that neither a rename of the file nor a lock
// file left behind by a killed process stands in the way.  The lock file
// is made with the file's own mode, so that every player who may write a
// shared file may lock it.  Where the file system has no locks, no lock is
// held and a save goes on as without one.  A lock file that cannot be
// opened or made (another user's, too narrow a mode, a link) sets
// problem(); when another process holds the lock for longer than any save
// takes, busy() is set; when the program is asked to end while it waits
// (see setLockWaitCutShort), cutShort() is.
class FileLock {
public:
    explicit FileLock(const std::string& path, const FileStepHook& hook = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    bool busy() const { return busy_; }
    bool cutShort() const { return cutShort_; }
    // Why the lock file could not be opened; empty when it could.
    const std::string& problem() const { return problem_; }

private:
    std::string lockPath_;
    int fd_ = -1;
    bool busy_ = false;
    bool cutShort_ = false;
    std::string problem_;
};

// Makes every wait for a lock that another process holds ask askedToEnd
// (null: nothing) between its polls, which a signal also cuts short, and
// give up at once when it says yes: a program that handles its signals
// itself ends at once on Ctrl-C or SIGTERM, not when the wait is over.
void setLockWaitCutShort(bool (*askedToEnd)());

// Removes the new files of saves of path (path + ".new-PID-N") whose
// process no longer exists: what a save killed midway leaves.
void removeAbandonedNewFiles(const std::string& path);

// Replaces path with contents.  Returns empty on success, otherwise why it
// failed; the old file is then untouched.  A link is followed (see
// resolveLinks) and stays.  A file that this process may not write is not
// replaced, nor is anything but a regular file; /dev/null takes the
// contents and keeps nothing.  The new file keeps the old one's owner
// (where the system allows), group and mode.  A file the system lets this
// process write but not replace (another user's in a sticky directory, as
// a table shared in /tmp is) is written in place instead, once a copy of
// it is kept whole beside it (see copyToFreeName, to path + ".bak"); that
// copy is removed when the file is written, and stays when it is not.
std::string replaceFile(const std::string& path, std::string_view contents, const FileStepHook& hook = {});

// Why replaceFile would refuse path, without trying; empty when it would not.
std::string replaceProblem(const std::string& path);

// Keeps a copy of from under the first of to, to.1, to.2 ... that is free,
// never replacing a file; one of those that already holds the same bytes
// is taken as the copy.  keptAs is set to the name.  Empty on success.
// fromMissing is set when from does not exist, which is not a failure.
// from is the end of its links (see resolveLinks): a link there is refused.
// At most maxBytes of it are copied.
std::string copyToFreeName(const std::string& from, const std::string& to, std::string& keptAs, bool& fromMissing,
                           const FileStepHook& hook = {}, std::size_t maxBytes = SIZE_MAX);

// Replaces path (a path without links in its last component) with
// contents, with keepOld keeping the file there first as backup, or the
// first of backup.1, backup.2 ... that is free.  keptAs is set to that
// name.  A file that is replaced whole is kept by a second name (a hard
// link: instant and whole whatever its size); one written in place, or
// where the file system has no hard links, by a copy of at most maxCopy
// bytes.  Where every name of the series is taken, the file is replaced
// all the same and notKept says so.  Empty on success, otherwise why it
// failed; path then holds what it held before.
std::string replaceKeepingOld(const std::string& path, std::string_view contents, bool keepOld,
                              const std::string& backup, std::string& keptAs, std::string& notKept,
                              std::size_t maxCopy, const FileStepHook& hook = {});

// Gives the file at from a second name, the first of to, to.1, to.2 ...
// that is free, never replacing a file: for a file that cannot be read
// and so cannot be copied.  keptAs is set to the name.  Empty on success.
std::string linkToFreeName(const std::string& from, const std::string& to, std::string& keptAs,
                           const FileStepHook& hook = {});

// Makes the folder at path and every missing folder above it, each with
// mode 700 as the umask leaves it, so that only the player reads what is
// kept there (the score file in the player's data directory).  A folder
// that is there already is left as it is.  Empty on success (also when
// nothing had to be made), otherwise why it failed.
std::string makeFolders(const std::string& path);

} // namespace tallybot
