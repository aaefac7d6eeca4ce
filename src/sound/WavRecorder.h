#pragma once
// Records what the speaker plays into a WAV file: 44100 Hz, mono, 16-bit
// PCM, each element at its own place on the host clock (its first sample is
// round(start * 44100)).  The file is written as the elements come and its
// header is finished by finish(), or when the recorder is destroyed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/Sound.h"
#include "sound/SquareSynth.h"

namespace tallybot {

class WavRecorder : public SoundSink {
public:
    static constexpr int SampleRate = 44100;
    // The most sound a WAV file holds: its RIFF header counts the bytes
    // after its first 8 in 32 bits, and a sample takes 2 bytes.  About 13.5
    // hours.
    static constexpr std::uint64_t MaxDataBytes = (0xFFFFFFFFull - 36) & ~std::uint64_t{1};

    // The file is opened as openOutputFile opens it.  maxDataBytes (at most
    // MaxDataBytes, and made even) is where the recording stops: a longer
    // sound is cut there, and finish() says so.
    explicit WavRecorder(const std::string& path, std::uint64_t maxDataBytes = MaxDataBytes);
    ~WavRecorder() override;
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Why the file could not be opened (empty when it was).
    const std::string& openError() const { return openError_; }
    void play(const SoundElement& element) override;

    // Writes the rest of the sound and the finished header, and closes the
    // file.  Empty when every write and the close worked and the whole
    // sound fitted, else why not.  Elements that come later are not recorded.
    std::string finish();

private:
    // Renders and writes every sample before index end.
    void renderUntil(std::int64_t end);
    void writeHeader(std::uint32_t dataBytes);
    void write(const void* data, std::size_t bytes);

    std::FILE* file_ = nullptr;
    std::string openError_;
    int writeError_ = 0; // errno of the first write that failed
    SquareSynth synth_{SampleRate};
    std::int64_t end_ = 0; // where the last element ends
    std::uint64_t maxDataBytes_;
    std::uint64_t dataBytes_ = 0;
    bool cut_ = false; // the sound went on past maxDataBytes_
    std::vector<float> block_;
    std::vector<unsigned char> bytes_;
};

} // namespace tallybot
