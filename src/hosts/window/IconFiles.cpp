// Writes the desktop's icons of the program into a folder, at build time:
// tallybot-SIZE.png for each size of the freedesktop icon theme's usual
// ones, and tallybot.svg, all drawn from the PC font (Picture.h).
//
//   tallybot_icons FOLDER
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/window/Picture.h"

namespace {

using namespace tallybot;

std::uint32_t crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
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
    const std::string body = std::string(kind, 4) + data;
    png += body;
    putBig(png, crc32(body));
}

// A zlib stream of stored (uncompressed) blocks: the icons are small, and
// no compression library is needed to make them.
std::string zlibStored(const std::string& data)
{
    std::string out = "\x78\x01";
    std::size_t at = 0;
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

// A two-colour picture: one bit a pixel, the ground and the ink in its palette.
std::string png(int size)
{
    const std::vector<std::uint32_t> pixels = iconPixels(size);
    const std::uint32_t ground = pixels.front(); // a corner is never ink
    std::uint32_t ink = ground;
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0'; // no filter
        unsigned char bits = 0;
        for (int x = 0; x < size; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * size + x)];
            if (p != ground)
                ink = p;
            bits = static_cast<unsigned char>(bits << 1 | (p != ground ? 1 : 0));
            if (x % 8 == 7 || x == size - 1) {
                raw += static_cast<char>(bits << (7 - x % 8));
                bits = 0;
            }
        }
    }
    std::string header;
    putBig(header, static_cast<std::uint32_t>(size));
    putBig(header, static_cast<std::uint32_t>(size));
    header += std::string("\x01\x03\x00\x00\x00", 5); // 1 bit, palette
    std::string palette;
    for (std::uint32_t c : {ground, ink})
        for (int shift = 16; shift >= 0; shift -= 8)
            palette += static_cast<char>((c >> shift) & 0xFF);
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "PLTE", palette);
    chunk(out, "IDAT", zlibStored(raw));
    chunk(out, "IEND", "");
    return out;
}

bool write(const std::string& path, const std::string& data)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallybot_icons FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        if (!write(folder + "/tallybot-" + std::to_string(size) + ".png", png(size))) {
            std::perror(folder.c_str());
            return 1;
        }
    if (!write(folder + "/tallybot.svg", iconSvg())) {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
