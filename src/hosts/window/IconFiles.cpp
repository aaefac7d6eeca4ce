// Writes the desktop's icons of the program into a folder, at build time:
// tallybot-SIZE.png for each size of the freedesktop icon theme's usual
// ones, and tallybot.svg, all drawn from the PC font (Picture.h).
//
//   tallybot_icons FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/window/Picture.h"
#include "hosts/window/PngFile.h"

namespace {

using namespace tallybot;

// A two-colour picture: one bit a pixel, the ground and the ink in its palette.
std::string png(int size)
{
    const std::vector<std::uint32_t> pixels = iconPixels(size);
    const std::uint32_t ground = pixels.front(); // a corner is never ink
    std::uint32_t ink = ground;
    std::vector<std::uint8_t> dots(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != ground)
            ink = pixels[i];
        dots[i] = pixels[i] != ground ? 1 : 0;
    }
    return indexedPng(size, size, 1, dots, {ground & 0xFFFFFF, ink & 0xFFFFFF});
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
