// Feeds arbitrary music macro strings to the parser, from every carried state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/MusicMacro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tallybot::MusicState state;
    for (int round = 0; round < 2; ++round) {
        const tallybot::MusicResult result = tallybot::parseMusic(text, state);
        // Every element is finite and not negative, and there are never more
        // elements than characters.
        if (result.elements.size() > text.size())
            __builtin_trap();
        for (const auto& e : result.elements)
            if (!(e.hz >= 0 && e.on >= 0 && e.off >= 0 && e.hz < 1e6 && e.on + e.off < 1e4))
                __builtin_trap();
        state = result.state;
    }
    return 0;
}
