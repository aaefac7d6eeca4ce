// Feeds arbitrary terminal bytes to the key decoder, whole and byte by byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/terminal/KeyDecoder.h"

namespace {

std::vector<std::string> decode(const std::string& bytes, std::size_t chunk)
{
    tallybot::KeyDecoder decoder;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        decoder.feed(std::string_view(bytes).substr(i, chunk), 0.0, keys);
    decoder.expire(1.0, keys);
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> whole = decode(bytes, bytes.size() ? bytes.size() : 1);
    for (const auto& key : whole) {
        // A key is one character, or NUL and a scan code.
        const bool character = key.size() == 1;
        const bool extended = key.size() == 2 && key[0] == '\0';
        if (!character && !extended)
            __builtin_trap();
    }
    if (whole.size() > bytes.size())
        __builtin_trap();
    // Bytes that arrive one read at a time follow the same rules.  (Their keys
    // may differ from the whole read's where a sequence is broken off: where
    // it ends then depends on what has arrived.)
    const std::vector<std::string> split = decode(bytes, 1);
    if (split.size() > bytes.size())
        __builtin_trap();
    for (const auto& key : split)
        if (key.size() != 1 && !(key.size() == 2 && key[0] == '\0'))
            __builtin_trap();
    return 0;
}
