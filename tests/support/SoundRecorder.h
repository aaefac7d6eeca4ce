#pragma once
// Hears the speaker: every element it queues, in order.  Given a host it also
// keeps the host's clock at the moment each element was queued (a foreground
// call has waited by then, a background one has not); given a screen as well,
// the screen as it stood then, for sounds that go with an animation.
#include <cstddef>
#include <vector>

#include "pc/Host.h"
#include "pc/Sound.h"
#include "pc/TextScreen.h"

namespace tallybot::testing {

class SoundRecorder : public SoundSink {
public:
    SoundRecorder() = default;
    explicit SoundRecorder(Host& host) : host_(&host) {}
    SoundRecorder(Host& host, const TextScreen& screen) : host_(&host), screen_(&screen) {}

    void play(const SoundElement& element) override
    {
        elements.push_back(element);
        if (host_)
            queuedAt.push_back(host_->now());
        if (screen_)
            screens.push_back(*screen_);
    }

    // The elements that sound (frequency above 0), in order.
    std::vector<SoundElement> tones() const
    {
        std::vector<SoundElement> out;
        for (const SoundElement& e : elements)
            if (e.hz > 0)
                out.push_back(e);
        return out;
    }

    // Forgets everything heard so far.
    void clear()
    {
        elements.clear();
        queuedAt.clear();
        screens.clear();
    }

    std::vector<SoundElement> elements;
    std::vector<double> queuedAt;    // one per element, when a host was given
    std::vector<TextScreen> screens; // one per element, when a screen was given

private:
    Host* host_ = nullptr;
    const TextScreen* screen_ = nullptr;
};

} // namespace tallybot::testing
