#pragma once
// The file service of the machine's own file system, which every real host
// gives the game: symbolic links followed, an advisory lock over the saves
// of a file, the new files of killed saves cleared away, backups that never
// replace an earlier one (see FileReplace.h).
#include <cstddef>
#include <string>
#include <utility>

#include "pc/Files.h"
#include "platform/FileReplace.h"

namespace tallybot {

// hook is called before each step of a save (tests fail or stop saves with
// it).  It keeps no state of its own, so every thread may use one.
class DiskFiles : public Files {
public:
    explicit DiskFiles(FileStepHook hook = {}) : hook_(std::move(hook)) {}
    FileRead read(const std::string& path, std::size_t maxBytes) override;
    FileUpdate update(const std::string& path, std::size_t maxBytes, const FileDecision& decide) override;
    std::string makeFolders(const std::string& path) override { return tallybot::makeFolders(path); }

private:
    FileStepHook hook_;
};

} // namespace tallybot
