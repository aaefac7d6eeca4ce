#include "sound/LiveAudio.h"

#ifndef TALLYBOT_HAVE_SDL2

namespace tallybot {

std::unique_ptr<LiveAudio> openLiveAudio(Host&) { return nullptr; }
std::unique_ptr<LiveAudio> openLiveAudioBeside(Host&, bool) { return nullptr; }

} // namespace tallybot

#else

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/SdlLibrary.h"
#include "sound/ClockFollower.h"
#include "sound/SquareSynth.h"

namespace tallybot {

namespace {

constexpr int WantedRate = 44100;
constexpr int WantedBuffer = 512;
// Elements queued further ahead than the queue could ever hold are dropped
// oldest first, so a stalled device cannot make the queue grow for ever.
constexpr std::size_t MaxPending = 4096;
constexpr std::size_t MaxDelays = 1024;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Audio libraries may print to standard error while a device is probed;
// the terminal belongs to the game, so their words go to /dev/null.
class QuietStderr {
public:
    QuietStderr()
    {
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// The few SDL calls the speaker needs, found in the SDL library at run time.
// Linking SDL would load its whole tree of sound, video and font libraries
// at start-up even for a game with --no-sound; this way they are loaded only
// when a device is opened, and a machine without the library plays silently.
struct SdlApi {
    decltype(&SDL_SetHint) setHint = nullptr;
    decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
    decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
    decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
    decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
    decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;

    // The calls, with a hold on the library (holdSdlLibrary()); false, and
    // no hold, when the library or one of its calls is missing.
    bool load()
    {
        void* lib = holdSdlLibrary();
        if (!lib)
            return false;
        const bool all = findSdlCall(lib, setHint, "SDL_SetHint") &&
                         findSdlCall(lib, initSubSystem, "SDL_InitSubSystem") &&
                         findSdlCall(lib, quitSubSystem, "SDL_QuitSubSystem") &&
                         findSdlCall(lib, openAudioDevice, "SDL_OpenAudioDevice") &&
                         findSdlCall(lib, pauseAudioDevice, "SDL_PauseAudioDevice") &&
                         findSdlCall(lib, closeAudioDevice, "SDL_CloseAudioDevice");
        if (!all)
            releaseSdlLibrary();
        return all;
    }
};

class SdlAudio : public LiveAudio {
public:
    SdlAudio(Host& host, const SdlApi& sdl) : host_(host), sdl_(sdl) {}

    bool start() { return start(host_.now(), steadySeconds()); }

    // The host clock and the steady clock at one moment, which the stream is
    // mapped from until the first element comes.
    bool start(double hostAt, double steadyAt)
    {
        QuietStderr quiet;
        sdl_.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl_.setHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "tallybot");
        if (sdl_.initSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = WantedRate;
        // 16-bit samples, as the WAV file has them: half the bytes of floats
        // for the device (or the disk driver's file) to take each block.
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = WantedBuffer;
        want.callback = &SdlAudio::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = sdl_.openAudioDevice(nullptr, 0, &want, &have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device_ == 0)
            return false;
        rate_ = have.freq;
        buffer_ = have.samples;
        block_.resize(static_cast<std::size_t>(buffer_));
        synth_ = std::make_unique<SquareSynth>(rate_);
        anchorHost_ = hostAt;
        anchorSteady_ = steadyAt;
        sdl_.pauseAudioDevice(device_, 0);
        return true;
    }

    ~SdlAudio() override
    {
        QuietStderr quiet;
        if (device_ != 0)
            sdl_.closeAudioDevice(device_); // waits for a running callback
        if (initialised_)
            sdl_.quitSubSystem(SDL_INIT_AUDIO);
    }

    void play(const SoundElement& e) override { playAt(e, host_.now(), steadySeconds()); }

    // An element queued at that host time and steady time.
    void playAt(const SoundElement& e, double hostAt, double steadyAt)
    {
        Pending p{e, hostAt, steadyAt};
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.size() >= MaxPending)
            pending_.pop_front();
        pending_.push_back(p);
    }

    std::vector<double> firstSampleDelays() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<double>(delays_.begin(), delays_.end());
    }
    int sampleRate() const override { return rate_; }
    int bufferSamples() const override { return buffer_; }

private:
    struct Pending {
        SoundElement element;
        double hostAt = 0;   // host clock when it was queued
        double steadyAt = 0; // steady clock at the same moment
    };
    struct Waiting {
        std::int64_t start = 0;
        double steadyAt = 0; // steady clock at which it was due
    };

    static void callback(void* self, Uint8* stream, int len)
    {
        static_cast<SdlAudio*>(self)->fill(reinterpret_cast<std::int16_t*>(stream),
                                           static_cast<std::size_t>(len) / sizeof(std::int16_t));
    }

    // On the audio thread.
    void fill(std::int16_t* device, std::size_t n)
    {
        if (block_.size() < n)
            block_.resize(n); // a device that asks for more than it said
        float* out = block_.data();
        const double now = steadySeconds();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            intake_.swap(pending_);
        }
        // The stream is mapped to the host clock as the device asks for its
        // first block, which may come well after the device opened.
        if (!clock_)
            clock_.emplace(rate_, buffer_, hostClockAt(now));
        for (const Pending& p : intake_) {
            anchorHost_ = p.hostAt;
            anchorSteady_ = p.steadyAt;
            const SoundElement& e = p.element;
            const std::optional<ToneSpan> span = clock_->place(e);
            if (!span)
                continue;
            synth_->add(*span);
            // Measured from the later of the call and the element's own start.
            waiting_.push_back(
                {std::max(span->start, synth_->position()), p.steadyAt + std::max(0.0, e.start - p.hostAt)});
        }
        intake_.clear();

        const std::int64_t from = synth_->position();
        synth_->render(out, n);
        for (std::size_t i = 0; i < n; ++i)
            device[i] = static_cast<std::int16_t>(std::lround(std::clamp(static_cast<double>(out[i]), -1.0, 1.0) * 32767.0));
        recordDelays(from + static_cast<std::int64_t>(n), now);
        clock_->follow(from, hostClockAt(now), synth_->idle());
    }

    // The host clock at a steady time, as the steady clock carries it on
    // from the last element queued: the host itself belongs to the game's
    // thread.
    double hostClockAt(double steady) const { return anchorHost_ + (steady - anchorSteady_); }

    void recordDelays(std::int64_t renderedTo, double now)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!waiting_.empty() && waiting_.front().start < renderedTo) {
            delays_.push_back(now - waiting_.front().steadyAt);
            if (delays_.size() > MaxDelays)
                delays_.pop_front();
            waiting_.pop_front();
        }
    }

    Host& host_;
    bool initialised_ = false;
    const SdlApi sdl_;
    SDL_AudioDeviceID device_ = 0;
    int rate_ = WantedRate;
    int buffer_ = WantedBuffer;

    std::mutex mutex_;
    std::deque<Pending> pending_; // shared: filled by play(), emptied by the callback
    std::deque<double> delays_;   // shared: for firstSampleDelays()
    std::deque<Waiting> waiting_;

    // The audio thread's own.
    std::vector<float> block_; // the samples of one block before they become 16-bit
    std::deque<Pending> intake_;
    std::unique_ptr<SquareSynth> synth_;
    std::optional<ClockFollower> clock_;
    double anchorHost_ = 0;   // the host clock and the steady clock
    double anchorSteady_ = 0; // at the same moment
};

// The device opened on a thread of its own, so that the game's first frame
// need not wait for it (an audio system with no device can take a tenth of
// a second to say so). Elements played before it opens are kept with the
// times they were played at and handed to it then; once it has failed they
// are dropped.
class AudioBeside : public LiveAudio {
public:
    AudioBeside(Host& host, bool held) : host_(host)
    {
        if (!held)
            begin();
    }

    ~AudioBeside() override
    {
        if (opener_.joinable())
            opener_.join();
    }

    void begin() override
    {
        if (opener_.joinable() || begun_)
            return;
        begun_ = true;
        const double hostAt = host_.now();
        const double steadyAt = steadySeconds();
        opener_ = std::thread([this, hostAt, steadyAt] { open(hostAt, steadyAt); });
    }

    void play(const SoundElement& e) override
    {
        const double hostAt = host_.now();
        const double steadyAt = steadySeconds();
        std::lock_guard<std::mutex> lock(mutex_);
        if (device_) {
            device_->playAt(e, hostAt, steadyAt);
            return;
        }
        if (failed_)
            return;
        if (early_.size() >= MaxPending)
            early_.pop_front();
        early_.push_back({e, hostAt, steadyAt});
    }

    bool playing() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ != nullptr;
    }

    std::vector<double> firstSampleDelays() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ ? device_->firstSampleDelays() : std::vector<double>();
    }
    int sampleRate() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ ? device_->sampleRate() : 0;
    }
    int bufferSamples() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ ? device_->bufferSamples() : 0;
    }

private:
    struct Early {
        SoundElement element;
        double hostAt = 0;
        double steadyAt = 0;
    };

    // On the opener's thread. A device that fails is closed here too, which
    // may wait for the audio system's own threads to end.
    void open(double hostAt, double steadyAt)
    {
        std::unique_ptr<SdlAudio> audio;
        SdlApi sdl;
        if (sdl.load()) {
            audio = std::make_unique<SdlAudio>(host_, sdl);
            if (!audio->start(hostAt, steadyAt)) {
                // A device that did not open lets go of the library:
                // where nothing else uses it (the terminal), it is unloaded
                // with its tree of libraries.  One that opened keeps its
                // hold for the rest of the run.
                audio.reset();
                releaseSdlLibrary();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (audio)
            for (const Early& e : early_)
                audio->playAt(e.element, e.hostAt, e.steadyAt);
        early_.clear();
        failed_ = audio == nullptr;
        device_ = std::move(audio);
    }

    Host& host_;
    mutable std::mutex mutex_;
    std::unique_ptr<SdlAudio> device_; // once open
    bool failed_ = false;
    std::deque<Early> early_;
    bool begun_ = false; // on the game's thread
    std::thread opener_; // last: it starts once everything it touches is made
};

} // namespace

std::unique_ptr<LiveAudio> openLiveAudioBeside(Host& host, bool held)
{
    return std::make_unique<AudioBeside>(host, held);
}

std::unique_ptr<LiveAudio> openLiveAudio(Host& host)
{
    SdlApi sdl;
    if (!sdl.load())
        return nullptr;
    auto audio = std::make_unique<SdlAudio>(host, sdl);
    if (!audio->start()) {
        audio.reset();
        releaseSdlLibrary(); // as above
        return nullptr;
    }
    return audio;
}

} // namespace tallybot

#endif
