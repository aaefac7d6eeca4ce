#pragma once
// PNG files of indexed-colour pictures.  The pixels' zlib stream is made by
// a function the caller chooses: stored blocks by default, which need no
// compression library (the icons are small), or zlib's best compression
// where the program links zlib (the README's picture, PngBest.h).
#include <cstdint>
#include <string>
#include <vector>

namespace tallybot {

// The zlib stream of data (RFC 1950) in stored, uncompressed blocks.
std::string zlibStored(const std::string& data);

// width x height pixels, row by row, each the index of its colour in
// palette (0xRRGGBB, at most 2 to the power bitDepth of them); bitDepth is
// 1, 2, 4 or 8, the rows packed to it with the leftmost pixel in the high
// bits; the rows' bytes go into the file as stream makes them.
using ZlibStream = std::string (*)(const std::string& data);
std::string indexedPng(int width, int height, int bitDepth, const std::vector<std::uint8_t>& pixels,
                       const std::vector<std::uint32_t>& palette, ZlibStream stream = zlibStored);

} // namespace tallybot
