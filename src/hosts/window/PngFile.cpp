#include "hosts/window/PngFile.h"

#include <stdexcept>

#include <zlib.h>

namespace tallybot {

namespace {

void putBig(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* kind, const std::string& data)
{
    putBig(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(kind, 4) + data;
    png += body;
    putBig(png, static_cast<std::uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

std::string zlibCompress(const std::string& data)
{
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                    static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("the picture could not be compressed");
    out.resize(size);
    return out;
}

std::string indexedPng(int width, int height, int bitDepth, const std::vector<std::uint8_t>& pixels,
                       const std::vector<std::uint32_t>& palette)
{
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        unsigned bits = 0;
        int filled = 0;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            bits = bits << bitDepth | static_cast<unsigned>(pixels[at]);
            filled += bitDepth;
            if (filled == 8 || x == width - 1) {
                raw += static_cast<char>((bits << (8 - filled)) & 0xFF);
                bits = 0;
                filled = 0;
            }
        }
    }
    std::string header;
    putBig(header, static_cast<std::uint32_t>(width));
    putBig(header, static_cast<std::uint32_t>(height));
    header += static_cast<char>(bitDepth);
    header += std::string("\x03\x00\x00\x00", 4); // palette, deflate, no filter, not interlaced
    std::string colours;
    for (std::uint32_t c : palette)
        for (int shift = 16; shift >= 0; shift -= 8)
            colours += static_cast<char>((c >> shift) & 0xFF);
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "PLTE", colours);
    chunk(out, "IDAT", zlibCompress(raw));
    chunk(out, "IEND", "");
    return out;
}

} // namespace tallybot
