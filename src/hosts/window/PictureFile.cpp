// Writes the PNG picture of the screen that a headless run's last dumps
// show (ScreenPicture.h), as the README's picture is made:
//
//   tallybot --headless SCRIPT | tallybot_picture [--cell-width N] > docs/screenshot.png
//
// N is the width of a cell in pixels, 18 unless given.
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "hosts/window/PngBest.h"
#include "hosts/window/ScreenPicture.h"

int main(int argc, char** argv)
{
    int cellWidth = 18;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string option = "--cell-width";
        std::size_t used = 0;
        if ((arg == option && i + 1 < argc) || arg.rfind(option + "=", 0) == 0) {
            const std::string value = arg == option ? argv[++i] : arg.substr(option.size() + 1);
            try {
                cellWidth = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != value.size() || value.empty() || cellWidth < 1 || cellWidth > 1000) {
                std::fprintf(stderr, "tallybot_picture: --cell-width is a whole number from 1 to 1000\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: tallybot_picture [--cell-width N] < DUMPS > PICTURE.png\n");
            return 2;
        }
    }
    const std::string output((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto dumps = tallybot::lastDumps(output);
    if (!dumps) {
        std::fprintf(stderr, "tallybot_picture: the run printed no screen or no attrs dump\n");
        return 1;
    }
    std::string png;
    try {
        png = tallybot::screenPng(tallybot::drawScreen(*dumps, cellWidth), tallybot::zlibBest);
    } catch (const std::exception&) { // an attribute that is not hex
        std::fprintf(stderr, "tallybot_picture: the attrs dump is not hex bytes\n");
        return 1;
    }
    if (std::fwrite(png.data(), 1, png.size(), stdout) != png.size() || std::fflush(stdout) != 0) {
        std::perror("tallybot_picture");
        return 1;
    }
    return 0;
}
