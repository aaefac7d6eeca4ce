/*
 * Writes each sound element as a text line and keeps the first write error until finish() closes
 * the file and returns it.
 */
#include "sound/SoundLog.h"

#include <cerrno>
#include <cstring>

#include "pc/Dumps.h"
#include "platform/OutputFile.h"

namespace tallybot {

SoundLog::SoundLog(const std::string& path) { file_ = openOutputFile(path, openError_); }

SoundLog::~SoundLog() { finish(); }

void SoundLog::play(const SoundElement& e)
{
    if (file_ && std::fputs(soundLine(e).c_str(), file_) < 0 && writeError_ == 0)
        writeError_ = errno ? errno : EIO;
}

std::string SoundLog::finish()
{
    if (!file_)
        return {};
    if (std::fclose(file_) != 0 && writeError_ == 0)
        writeError_ = errno;
    // With file_ null, later play() and finish() calls do nothing.
    file_ = nullptr;
    return writeError_ ? std::strerror(writeError_) : std::string();
}

} // namespace tallybot
