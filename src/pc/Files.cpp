/*
 * Serves reads and saves from a map of path to contents; update hands decide the same bounded read
 * that read returns.
 */
#include "pc/Files.h"

namespace tallybot {

const std::string* MemoryFiles::find(const std::string& path) const
{
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

FileRead MemoryFiles::read(const std::string& path, std::size_t maxBytes)
{
    FileRead read;
    const std::string* held = find(path);
    if (!held)
        return read; // Missing
    read.kind = FileKind::Regular;
    read.bytes = held->substr(0, maxBytes);
    read.truncated = held->size() > maxBytes;
    return read;
}

FileUpdate MemoryFiles::update(const std::string& path, std::size_t maxBytes, const FileDecision& decide)
{
    FileUpdate update;
    update.reached = true;
    update.found = read(path, maxBytes);
    const FileRewrite rewrite = decide(update.found);
    if (!rewrite.write)
        return update;
    if (rewrite.keepOld && find(path)) {
        std::string name = path + ".bak";
        // Stops at a free name or a backup already holding these bytes, so identical contents are
        // kept once: .bak, then .bak.1, .bak.2.
        for (int n = 1; find(name) && *find(name) != *find(path); ++n)
            name = path + ".bak." + std::to_string(n);
        // Copies the whole held file, since found.bytes may be cut at maxBytes, and does so before
        // the new contents replace it.
        files_[name] = *find(path);
        update.keptAs = name;
    }
    files_[path] = rewrite.contents;
    return update;
}

} // namespace tallybot
