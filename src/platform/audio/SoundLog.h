#pragma once
// A text log of the speaker's elements, one line each as the headless
// "sounds" dump prints them: START HZ ON OFF.
#include <cstdio>
#include <string>

#include "platform/Sound.h"

namespace tallybot {

class SoundLog : public SoundSink {
public:
    explicit SoundLog(const std::string& path);
    ~SoundLog() override;
    SoundLog(const SoundLog&) = delete;
    SoundLog& operator=(const SoundLog&) = delete;

    bool ok() const { return file_ != nullptr; }
    void play(const SoundElement& element) override;

private:
    std::FILE* file_ = nullptr;
};

} // namespace tallybot
