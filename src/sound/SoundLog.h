#pragma once
// A text log of the speaker's elements, one line each as the headless
// "sounds" dump prints them: START HZ ON OFF.
#include <cstdio>
#include <string>

#include "pc/Sound.h"

namespace tallybot {

class SoundLog : public SoundSink {
public:
    explicit SoundLog(const std::string& path);
    ~SoundLog() override;
    SoundLog(const SoundLog&) = delete;
    SoundLog& operator=(const SoundLog&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Why the file could not be opened (empty when it was).
    const std::string& openError() const { return openError_; }
    void play(const SoundElement& element) override;

    // Closes the file.  Empty when every line and the close were written,
    // else why not.  Elements that come later are not logged.
    std::string finish();

private:
    std::FILE* file_ = nullptr;
    std::string openError_;
    int writeError_ = 0; // errno of the first write that failed
};

} // namespace tallybot
