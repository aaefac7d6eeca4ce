/*
 * Renders sound elements through the square-wave synthesizer into a 16-bit mono WAV file. play()
 * adds a tone and renders only up to shortly before its start, because later samples may still
 * change; elements should therefore arrive in order of start. finish() renders the rest and then
 * rewrites the header with the real data size, which needs a seekable file.
 */
#include "sound/WavRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/OutputFile.h"

namespace tallybot {

namespace {

constexpr std::size_t BlockSamples = 4096;

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

} // namespace

WavRecorder::WavRecorder(const std::string& path, std::uint64_t maxDataBytes)
    : maxDataBytes_(std::min(maxDataBytes, MaxDataBytes) & ~std::uint64_t{1})
{
    file_ = openOutputFile(path, openError_);
    // Reserves the header's 44 bytes; finish() fills in the size once it is known.
    if (file_)
        writeHeader(0);
    block_.resize(BlockSamples);
    bytes_.resize(BlockSamples * 2);
}

WavRecorder::~WavRecorder() { finish(); }

std::string WavRecorder::finish()
{
    if (!file_)
        return {};
    // The last tone's band-limited edge rings on for a few samples.
    renderUntil(end_ + SquareSynth::StepRadius + 1);
    if (std::fflush(file_) != 0 && writeError_ == 0)
        writeError_ = errno;
    if (std::fseek(file_, 0, SEEK_SET) != 0 && writeError_ == 0)
        writeError_ = errno;
    writeHeader(static_cast<std::uint32_t>(dataBytes_));
    const bool closed = std::fclose(file_) == 0;
    if (!closed && writeError_ == 0)
        writeError_ = errno;
    file_ = nullptr;
    if (writeError_)
        return std::strerror(writeError_);
    if (cut_) {
        char hours[32];
        std::snprintf(hours, sizeof hours, "%.1f", static_cast<double>(maxDataBytes_) / 2 / SampleRate / 3600);
        return std::string("the sound is longer than a WAV file holds; it has the first ") + hours + " hours";
    }
    return {};
}

void WavRecorder::write(const void* data, std::size_t bytes)
{
    if (std::fwrite(data, 1, bytes, file_) != bytes && writeError_ == 0)
        writeError_ = errno ? errno : EIO;
}

void WavRecorder::writeHeader(std::uint32_t dataBytes)
{
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // Counts what follows this field, the other 36 header bytes and the data: 1000 data bytes give
    // 1036.
    put32(h + 4, 36 + dataBytes);
    put32(h + 16, 16); // format chunk size
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, SampleRate);
    put32(h + 28, SampleRate * 2); // bytes per second
    put16(h + 32, 2);              // bytes per frame
    put16(h + 34, 16);             // bits per sample
    h[36] = 'd';
    h[37] = 'a';
    h[38] = 't';
    h[39] = 'a';
    put32(h + 40, dataBytes);
    write(h, sizeof h);
}

void WavRecorder::play(const SoundElement& e)
{
    if (!file_)
        return;
    const std::int64_t start = std::llround(e.start * SampleRate);
    // A silent element adds no tone, but its end still counts below, so the silence is recorded.
    if (e.hz > 0 && e.on > 0)
        synth_.add({start, std::llround((e.start + e.on) * SampleRate), e.hz});
    end_ = std::max<std::int64_t>(end_, std::llround(e.end() * SampleRate));
    // Whatever lies well before this element can no longer change.
    renderUntil(start - SquareSynth::Lookahead);
}

void WavRecorder::renderUntil(std::int64_t end)
{
    while (synth_.position() < end) {
        // Counted in samples of two bytes. dataBytes_ never passes the limit, so the subtraction
        // cannot wrap.
        const std::uint64_t room = (maxDataBytes_ - dataBytes_) / 2;
        if (room == 0) {
            cut_ = true;
            return;
        }
        // With enough room, 10000 samples go out as 4096, 4096 and 1808.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>({end - synth_.position(), BlockSamples, static_cast<std::int64_t>(room)}));
        synth_.render(block_.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // Scaled by 32767 on both sides, so the result always fits 16 bits: 0.25 gives
            // 8191.75, rounded to 8192.
            const double v = std::clamp(static_cast<double>(block_[i]), -1.0, 1.0) * 32767.0;
            const auto s = static_cast<std::int16_t>(std::lround(v));
            put16(&bytes_[2 * i], static_cast<std::uint16_t>(s));
        }
        write(bytes_.data(), 2 * n);
        dataBytes_ += 2 * n;
    }
}

} // namespace tallybot
