#pragma once
// The speaker through the machine's audio device (SDL2), on the device's own
// audio thread.  The game's thread and the audio thread share nothing but a
// locked queue of elements.  Each element is placed by its start on the host
// clock (ClockFollower.h): host time is mapped to the stream position when
// the device opens, a little ahead so that an element queued "now" is not
// already late, and the mapping follows the device if its clock drifts from
// the host's.
#include <memory>
#include <vector>

#include "pc/Host.h"
#include "pc/Sound.h"

namespace tallybot {

class LiveAudio : public SoundSink {
public:
    ~LiveAudio() override = default;

    // Seconds from the moment each sounding element was due (its play(),
    // or its start if that lay ahead) to the moment the audio thread handed
    // its first sample to the device (most recent last).
    virtual std::vector<double> firstSampleDelays() = 0;
    // The device's sample rate and buffer length in samples.
    virtual int sampleRate() const = 0;
    virtual int bufferSamples() const = 0;
    // Whether a device plays the sound now.
    virtual bool playing() const { return true; }
    // Starts opening the device, for one opened beside the game whose
    // start was held back; once is enough, later calls do nothing.
    virtual void begin() {}
};

// Opens the default audio device for the host's clock.  Null when sound was
// built without SDL2 or no device opens; nothing is printed either way.
std::unique_ptr<LiveAudio> openLiveAudio(Host& host);
// The same on a thread of its own: returns at once, and the sound played
// meanwhile is held for the device (playing() says when it plays, and
// stays false if none opens). Null when sound was built without SDL2.
// held: the opening waits for begin() (the window's first frame first).
std::unique_ptr<LiveAudio> openLiveAudioBeside(Host& host, bool held = false);

} // namespace tallybot
