#pragma once
// The PC's file service: every read of a file the game makes, and every
// save with its lock, its second reading and its replacement, goes through
// one of these, which the host gives.  So a recording can keep what each
// call returned, a replay can give it back, and a verification can hold its
// files in memory and touch no disk.
//
// Each host gives the service it has: the real ones the disk's
// (platform/DiskFiles.h), a replay its own; MemoryFiles keeps its files in
// memory.  Nothing here touches a disk.
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace tallybot {

// What a path names, its symbolic links followed.
enum class FileKind {
    Missing,    // nothing there (yet)
    Regular,    // a regular file
    NullDevice, // /dev/null: reads as empty, takes any write
    Special,    // anything else: a directory, a FIFO, a device, a socket
    Failed,     // could not be looked at or read
};

struct FileRead {
    FileKind kind = FileKind::Missing;
    std::string bytes;      // of a regular file, at most the bytes asked for
    bool truncated = false; // the file holds more than that
    std::string problem;    // for Special and Failed: why it was not read
};

// What a save writes, decided from the file as it stands under the lock.
struct FileRewrite {
    bool write = false;   // false: the file is left as it is
    std::string contents; // the whole new file
    bool keepOld = false; // keep the file found as path + ".bak" (or the first free ".bak.N") first
};

// What a save came to.
struct FileUpdate {
    bool reached = false; // the file was read under the lock: found holds it
    FileRead found;
    std::string error;    // why nothing was written; empty when written, or left as decided
    std::string keptAs;   // where the file found was kept before it was replaced
    std::string notKept;  // why the file found was replaced without being kept as asked
};

using FileDecision = std::function<FileRewrite(const FileRead&)>;

class Files {
public:
    virtual ~Files() = default;

    // Reads a regular file, at most maxBytes of it (see readFileBounded).
    virtual FileRead read(const std::string& path, std::size_t maxBytes) = 0;

    // Saves to path without losing what another program saved there since
    // it was read: under the file's lock it is read again (at most maxBytes),
    // decide says from that what to write, and that replaces the file whole.
    // decide is not called when the save fails before the file is read.
    // It may be called twice: the disk's service first asks it of the file
    // read without the lock, and a save that would write the very bytes the
    // file holds ends there, without the lock and without a write.
    virtual FileUpdate update(const std::string& path, std::size_t maxBytes, const FileDecision& decide) = 0;

    // Makes the folder a file is to be saved in, with the folders above it
    // (see makeFolders).  Empty on success.  Files that are not on a disk
    // need no folders: by default nothing is made.
    virtual std::string makeFolders(const std::string& /*path*/) { return {}; }
};

// A file service whose calls are made by an owner's readFile and
// updateFile: a host that keeps or gives back what each call returned.
template <class Owner>
class FilesOf : public Files {
public:
    explicit FilesOf(Owner& owner) : owner_(owner) {}
    FileRead read(const std::string& path, std::size_t maxBytes) override { return owner_.readFile(path, maxBytes); }
    FileUpdate update(const std::string& path, std::size_t maxBytes, const FileDecision& decide) override
    {
        return owner_.updateFile(path, maxBytes, decide);
    }
    // Folders by the owner's makeFolders, where it has one (a host around
    // the disk's files); none otherwise.
    std::string makeFolders(const std::string& path) override
    {
        if constexpr (requires(Owner& o, const std::string& p) { o.makeFolders(p); })
            return owner_.makeFolders(path);
        else
            return {};
    }

private:
    Owner& owner_;
};

// Files held in memory, by path: what a replay's run reads and saves, so
// that the player's own files are never touched.  Nothing is locked (only
// the run itself uses them) and there are no links.
class MemoryFiles : public Files {
public:
    void put(const std::string& path, std::string contents) { files_[path] = std::move(contents); }
    void remove(const std::string& path) { files_.erase(path); }
    // The contents of path; null when there is no such file.
    const std::string* find(const std::string& path) const;

    FileRead read(const std::string& path, std::size_t maxBytes) override;
    FileUpdate update(const std::string& path, std::size_t maxBytes, const FileDecision& decide) override;

private:
    std::map<std::string, std::string> files_;
};

} // namespace tallybot
