// Feeds arbitrary lines to the headless script reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/headless/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const tallybot::ScriptParse parsed = tallybot::parseScriptLine(text.substr(start, end - start));
        if (parsed.error.empty() && parsed.command.kind == tallybot::ScriptCommand::Kind::Wait &&
            !(parsed.command.seconds >= 0))
            __builtin_trap(); // a wait must never run the clock backwards
        start = end + 1;
    }
    return 0;
}
