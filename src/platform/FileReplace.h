#pragma once
// Replacing a file so that it is never seen half written: the new contents
// go to a new file beside the old one, which is flushed to disk and only
// then renamed over the old.  A crash, a kill or a full disk at any moment
// leaves either the old file or the new one, whole.
#include <functional>
#include <string>
#include <string_view>

namespace tallybot {

// The steps of a replacement, in the order they are made.
enum class FileStep { Create, Write, Sync, Close, Rename };

// Called before each step (before every write call for Write); a result
// other than 0 makes that step fail with that errno value.  Lets tests fail
// or stop a save at any point.
using FileStepHook = std::function<int(FileStep)>;

// Replaces path with contents.  Returns empty on success, otherwise why it
// failed; the old file is then untouched.
std::string replaceFile(const std::string& path, std::string_view contents, const FileStepHook& hook = {});

// Copies from to to, to being replaced as above.  Empty on success.
// fromMissing is set when from does not exist, which is not a failure.
std::string copyFileSafely(const std::string& from, const std::string& to, bool& fromMissing,
                           const FileStepHook& hook = {});

// Renames from to to in one step.  Empty on success.
std::string renameFile(const std::string& from, const std::string& to, const FileStepHook& hook = {});

} // namespace tallybot
