#include "hosts/window/PngFile.h"

#include <algorithm>
#include <array>

namespace tallybot {

namespace {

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

// Bits in deflate's order: each value's low bit first, Huffman codes
// from their high bit.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void bits(std::uint32_t value, int count)
    {
        buffer_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_ += static_cast<char>(buffer_ & 0xFF);
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }
    void code(std::uint32_t value, int count)
    {
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((value >> i) & 1) << (count - 1 - i);
        bits(reversed, count);
    }
    void flush()
    {
        if (filled_ > 0)
            bits(0, 8 - filled_);
    }

private:
    std::string& out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// A literal byte or the end of the block (256), or the code of a length
// (257 to 285), in deflate's fixed code.
void literal(BitWriter& w, int symbol)
{
    const auto s = static_cast<std::uint32_t>(symbol);
    if (symbol < 144)
        w.code(0x30 + s, 8);
    else if (symbol < 256)
        w.code(0x190 + s - 144, 9);
    else if (symbol < 280)
        w.code(s - 256, 7);
    else
        w.code(0xC0 + s - 280, 8);
}

constexpr std::array<int, 29> LengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> DistanceBase = {1,   2,   3,   4,    5,    7,    9,    13,    17,    25,
                                              33,  49,  65,  97,   129,  193,  257,  385,   513,   769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> DistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void match(BitWriter& w, int length, int distance)
{
    std::size_t l = LengthBase.size() - 1;
    while (LengthBase[l] > length)
        --l;
    literal(w, 257 + static_cast<int>(l));
    w.bits(static_cast<std::uint32_t>(length - LengthBase[l]), LengthExtra[l]);
    std::size_t d = DistanceBase.size() - 1;
    while (DistanceBase[d] > distance)
        --d;
    w.code(static_cast<std::uint32_t>(d), 5);
    w.bits(static_cast<std::uint32_t>(distance - DistanceBase[d]), DistanceExtra[d]);
}

constexpr int Window = 32768;
constexpr int MinMatch = 3, MaxMatch = 258;
constexpr int HashBits = 15;
constexpr int ChainLimit = 64; // earlier places tried for each match

} // namespace

std::string zlibCompress(const std::string& data)
{
    std::string out = "\x78\x01";
    BitWriter w(out);
    w.bits(1, 1); // the last block
    w.bits(1, 2); // of the fixed codes
    const auto size = static_cast<int>(data.size());
    auto byte = [&data](int i) { return static_cast<unsigned char>(data[static_cast<std::size_t>(i)]); };
    auto hash = [&byte](int i) {
        return static_cast<std::size_t>(((byte(i) << 10) ^ (byte(i + 1) << 5) ^ byte(i + 2)) & ((1 << HashBits) - 1));
    };
    // The latest place of each hash of three bytes, and before each place
    // the one before it with the same hash.
    std::vector<int> head(std::size_t{1} << HashBits, -1);
    std::vector<int> previous(Window, -1);
    auto insert = [&](int i) {
        if (i + MinMatch > size)
            return;
        const std::size_t h = hash(i);
        previous[static_cast<std::size_t>(i % Window)] = head[h];
        head[h] = i;
    };
    int i = 0;
    while (i < size) {
        int bestLength = 0, bestDistance = 0;
        if (i + MinMatch <= size) {
            const int limit = std::min(MaxMatch, size - i);
            int candidate = head[hash(i)];
            for (int tries = 0; candidate >= 0 && i - candidate <= Window && tries < ChainLimit; ++tries) {
                int length = 0;
                while (length < limit && byte(candidate + length) == byte(i + length))
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = i - candidate;
                    if (length == limit)
                        break;
                }
                const int next = previous[static_cast<std::size_t>(candidate % Window)];
                if (next >= candidate)
                    break;
                candidate = next;
            }
        }
        if (bestLength >= MinMatch) {
            match(w, bestLength, bestDistance);
            for (int k = 0; k < bestLength; ++k)
                insert(i + k);
            i += bestLength;
        } else {
            literal(w, byte(i));
            insert(i);
            ++i;
        }
    }
    literal(w, 256);
    w.flush();
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBig(out, (b << 16) | a);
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
