#pragma once
// The command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace tallybot {

struct Options {
    std::optional<std::string> headlessScript; // a file, or "-" for standard input
    std::optional<std::uint32_t> seed;
    std::optional<DisplayKind> display; // none: as the display found (auto)
    bool noSound = false;
    std::string wavPath;
    std::string soundLogPath;
    std::string scoreFile = "TALLYBOT.SCO";
    bool help = false;
    bool version = false;
};

struct OptionsParse {
    Options options;
    std::string error; // empty when the command line is good
};

OptionsParse parseOptions(const std::vector<std::string>& args);
std::string usageText();
extern const char* const VersionText;

} // namespace tallybot
