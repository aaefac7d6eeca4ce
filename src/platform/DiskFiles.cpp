#include "platform/DiskFiles.h"

namespace tallybot {

FileRead DiskFiles::read(const std::string& path, std::size_t maxBytes) { return readFileBounded(path, maxBytes); }

FileUpdate DiskFiles::update(const std::string& path, std::size_t maxBytes, const FileDecision& decide)
{
    FileUpdate update;
    // The lock, the backup and the new file go beside the file a link names.
    const std::string real = resolveLinks(path, update.error);
    if (!update.error.empty())
        return update;
    // From here on real is the file itself: a link put in its place
    // meanwhile is refused, never followed.
    const FileRead what = examineFile(real, false);
    if (what.kind == FileKind::Special) {
        update.error = what.problem;
        return update;
    }
    FileRewrite rewrite;
    if (what.kind == FileKind::NullDevice) {
        // It takes anything and keeps nothing: there is nothing to lock or read.
        update.reached = true;
        update.found = what;
        rewrite = decide(update.found);
    } else {
        if (what.kind == FileKind::Regular) {
            // A save that would write what the file holds already (nothing
            // new to enter) needs neither the lock nor a write: a read-only
            // table or another run's long save does not stand in its way.
            // The file is read again under the lock for any other save.
            FileRead unlocked = readFileBounded(real, maxBytes, false);
            if (unlocked.kind == FileKind::Regular && !unlocked.truncated) {
                const FileRewrite same = decide(unlocked);
                if (same.write && !same.keepOld && same.contents == unlocked.bytes) {
                    update.reached = true;
                    update.found = std::move(unlocked);
                    return update;
                }
            }
        }
        const FileLock lock(real, hook_);
        if (lock.busy()) {
            update.error = "another run of the game is saving to it and does not finish";
            return update;
        }
        if (lock.cutShort()) {
            update.error = "the program was ended while another run of the game was saving to it";
            return update;
        }
        if (!lock.problem().empty()) {
            update.error = lock.problem();
            return update;
        }
        removeAbandonedNewFiles(real);
        update.reached = true;
        update.found = readFileBounded(real, maxBytes, false);
        rewrite = decide(update.found);
        if (rewrite.write)
            update.error = replaceKeepingOld(real, rewrite.contents, rewrite.keepOld, real + ".bak", update.keptAs,
                                             update.notKept, maxBytes, hook_);
        return update;
    }
    if (rewrite.write)
        update.error = replaceKeepingOld(real, rewrite.contents, false, real + ".bak", update.keptAs, update.notKept,
                                         maxBytes, hook_);
    return update;
}

} // namespace tallybot
