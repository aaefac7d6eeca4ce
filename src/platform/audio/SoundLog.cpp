/*
 * Writes one text line per element to a file emptied at construction; without a file, play does
 * nothing.
 */
#include "platform/audio/SoundLog.h"

#include "platform/Dumps.h"

namespace tallybot {

SoundLog::SoundLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

SoundLog::~SoundLog()
{
    if (file_)
        std::fclose(file_);
}

void SoundLog::play(const SoundElement& e)
{
    if (file_)
        std::fputs(soundLine(e).c_str(), file_);
}

} // namespace tallybot
