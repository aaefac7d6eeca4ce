#pragma once
// PNG files of indexed-colour pictures, compressed by zlib at its best.
#include <cstdint>
#include <string>
#include <vector>

namespace tallybot {

// width x height pixels, row by row, each the index of its colour in
// palette (0xRRGGBB, at most 2 to the power bitDepth of them); bitDepth is
// 1, 2, 4 or 8, the rows packed to it with the leftmost pixel in the high bits.
std::string indexedPng(int width, int height, int bitDepth, const std::vector<std::uint8_t>& pixels,
                       const std::vector<std::uint32_t>& palette);

// The zlib stream of data (RFC 1950), at zlib's best compression.
std::string zlibCompress(const std::string& data);

} // namespace tallybot
