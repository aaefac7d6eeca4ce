#include "platform/audio/SoundLog.h"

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
        std::fprintf(file_, "%.4f %.1f %.4f %.4f\n", e.start, e.hz, e.on, e.off);
}

} // namespace tallybot
