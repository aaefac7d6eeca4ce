/*
 * Builds PNG files in memory. indexedPng packs the pixels into rows of bytes, gives them to the
 * chosen stream function and frames the result in chunks, each with its length and checksum. No
 * state is kept between calls.
 */
#include "hosts/window/PngFile.h"

#include <algorithm>

namespace tallybot {

namespace {

std::uint32_t crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        // One step per bit, low bit first: 0u - (crc & 1) is all ones when the bit is set, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBig(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* kind, const std::string& data)
{
    putBig(png, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the kind and the data, but the length written before them counts the
    // data alone.
    const std::string body = std::string(kind, 4) + data;
    png += body;
    putBig(png, crc32(body));
}

} // namespace

std::string zlibStored(const std::string& data)
{
    std::string out = "\x78\x01";
    std::size_t at = 0;
    // Runs once even for empty data, since the stream needs a final block. 70000 bytes give a
    // block of 65535 with flag 0, then one of 4465 with flag 1.
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out += static_cast<char>(at + n == data.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBig(out, (b << 16) | a);
    return out;
}

std::string indexedPng(int width, int height, int bitDepth, const std::vector<std::uint8_t>& pixels,
                       const std::vector<std::uint32_t>& palette, ZlibStream stream)
{
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        unsigned bits = 0;
        int filled = 0;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            // Indices are not masked, so each must fit in bitDepth bits. At depth 4, a row 1, 2, 3
            // packs to 0x12 and, padded on the right, 0x30.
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
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x03\x00\x00\x00", 4); // palette, deflate, no filter, not interlaced
    std::string colours;
    for (std::uint32_t c : palette)
        for (int shift = 16; shift >= 0; shift -= 8)
            colours += static_cast<char>((c >> shift) & 0xFF);
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "PLTE", colours);
    chunk(out, "IDAT", stream(raw));
    chunk(out, "IEND", "");
    return out;
}

} // namespace tallybot
