#pragma once
// Records what the speaker plays into a WAV file: 44100 Hz, mono, 16-bit
// PCM, each element at its own place on the host clock (its first sample is
// round(start * 44100)).  The file is written as the elements come and its
// header is finished when the recorder is destroyed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Sound.h"
#include "platform/audio/SquareSynth.h"

namespace tallybot {

class WavRecorder : public SoundSink {
public:
    static constexpr int SampleRate = 44100;

    explicit WavRecorder(const std::string& path);
    ~WavRecorder() override;
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    bool ok() const { return file_ != nullptr; }
    void play(const SoundElement& element) override;

private:
    // Renders and writes every sample before index end.
    void renderUntil(std::int64_t end);
    void writeHeader(std::uint32_t dataBytes);

    std::FILE* file_ = nullptr;
    SquareSynth synth_{SampleRate};
    std::int64_t end_ = 0; // where the last element ends
    std::uint64_t dataBytes_ = 0;
    std::vector<float> block_;
    std::vector<unsigned char> bytes_;
};

} // namespace tallybot
