#include "hosts/terminal/Capabilities.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/FileReplace.h"

namespace tallybot {

namespace {

// The value is signed: the bytes FF FF give 65535 - 65536 = -1, which marks an absent capability,
// and FE FF gives -2, a cancelled one. The caller makes sure that both bytes exist.
int readLittle16(const std::string& s, std::size_t at)
{
    const int v = static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
    return v >= 0x8000 ? v - 0x10000 : v;
}

// Starts at the highest byte, which is stored last. The cast through 32 bits keeps the sign where
// long is wider, so four FF bytes give -1.
long readLittle32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test must come first, as the subtraction would wrap for a tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Where the capabilities are among the numbers and the strings of an entry
// (the order of terminfo's capability list, which compiled entries keep).
constexpr int ColoursIndex = 13;        // colors
constexpr int CursorAddressIndex = 10;  // cup
constexpr int EnterAltCharsetIndex = 25; // smacs
constexpr int ExitAltCharsetIndex = 38;  // rmacs
constexpr int AcsCharsIndex = 146;       // acsc
constexpr int EnableAcsIndex = 155;      // enacs

} // namespace

// The sections follow one another: header, names, booleans of one byte each, numbers, string
// offsets, string table. Their starts are computed from the header's counts and checked against
// the entry's size once, which lets the two lambdas below index without checking it again.
std::optional<Terminfo> parseTerminfo(const std::string& entry)
{
    constexpr std::size_t HeaderBytes = 12;
    if (entry.size() < HeaderBytes)
        return std::nullopt;
    const int magic = readLittle16(entry, 0);
    const bool wide = magic == 01036; // 32-bit numbers
    if (magic != 0432 && !wide)
        return std::nullopt;
    const int nameBytes = readLittle16(entry, 2);
    const int boolCount = readLittle16(entry, 4);
    const int numberCount = readLittle16(entry, 6);
    const int stringCount = readLittle16(entry, 8);
    const int tableBytes = readLittle16(entry, 10);
    // A negative count would become a huge offset when cast to std::size_t below.
    if (nameBytes < 0 || boolCount < 0 || numberCount < 0 || stringCount < 0 || tableBytes < 0)
        return std::nullopt;
    // Only the numbers get wider; string offsets take 2 bytes in both formats.
    const std::size_t width = wide ? 4 : 2;
    // The numbers start on an even byte.
    std::size_t numbers = HeaderBytes + static_cast<std::size_t>(nameBytes) + static_cast<std::size_t>(boolCount);
    // For example, 20 bytes of names and 37 booleans end at 12 + 20 + 37 = 69, so the numbers
    // start at 70.
    if (numbers % 2 != 0)
        ++numbers;
    const std::size_t strings = numbers + width * static_cast<std::size_t>(numberCount);
    const std::size_t table = strings + 2 * static_cast<std::size_t>(stringCount);
    const std::size_t tableEnd = table + static_cast<std::size_t>(tableBytes);
    // Bytes after the table are allowed and ignored, since an entry may carry extended
    // capabilities there.
    if (tableEnd > entry.size())
        return std::nullopt; // cut short
    auto number = [&](int index) -> std::optional<int> {
        // An entry may stop before the end of the capability list; whatever lies past its count is
        // absent.
        if (index >= numberCount)
            return std::nullopt;
        const std::size_t at = numbers + width * static_cast<std::size_t>(index);
        const long value = wide ? readLittle32(entry, at) : readLittle16(entry, at);
        if (value < 0)
            return std::nullopt; // absent or cancelled
        return static_cast<int>(value);
    };
    auto string = [&](int index) -> std::optional<std::string> {
        if (index >= stringCount)
            return std::nullopt;
        const int offset = readLittle16(entry, strings + 2 * static_cast<std::size_t>(index));
        if (offset < 0 || offset >= tableBytes)
            return std::nullopt; // absent, cancelled, or outside the table
        const std::size_t start = table + static_cast<std::size_t>(offset);
        // The search can run beyond the table and find a zero byte in later data, which is why end
        // is also compared with tableEnd.
        const std::size_t end = entry.find('\0', start);
        if (end == std::string::npos || end >= tableEnd)
            return std::nullopt; // runs off the table
        return entry.substr(start, end - start);
    };
    Terminfo info;
    info.colours = number(ColoursIndex);
    info.cursorAddress = string(CursorAddressIndex);
    info.acsc = string(AcsCharsIndex);
    info.smacs = string(EnterAltCharsetIndex);
    info.rmacs = string(ExitAltCharsetIndex);
    info.enacs = string(EnableAcsIndex);
    return info;
}

std::optional<std::string> readTerminfoFile(const std::string& path)
{
    // Only a regular file is opened, and without waiting: a FIFO or a
    // device named by TERMINFO gives no entry at once.
    FileRead file = readFileBounded(path, MaxTerminfoBytes);
    // A file over the bound is refused whole, not parsed from its first part.
    if (file.kind != FileKind::Regular || file.truncated)
        return std::nullopt;
    // A member of a local is not moved implicitly on return, so without std::move the bytes would
    // be copied.
    return std::move(file.bytes);
}

// The order matters, because findTerminfo stops at the first file it can read.
std::vector<std::string> terminfoDirectories()
{
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t && *t)
        dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
        std::string all = list;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = all.find(':', start);
            // The last element has no colon after it and runs to the end of the list. Empty
            // elements are skipped, so "a::b" gives a and b.
            const std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty())
                dirs.push_back(dir);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
        dirs.emplace_back(d);
    return dirs;
}

std::optional<Terminfo> findTerminfo(const std::string& term, const std::vector<std::string>& directories)
{
    // The type becomes a file name below, so one with a slash or a leading dot, such as "../x", is
    // refused.
    if (term.empty() || term.find('/') != std::string::npos || term[0] == '.')
        return std::nullopt;
    static const char Hex[] = "0123456789abcdef";
    // Unsigned, so that a byte above 127 does not give a negative index into Hex.
    const auto first = static_cast<unsigned char>(term[0]);
    // For xterm, 'x' is 0x78, so each directory is tried as x/xterm and then as 78/xterm.
    const std::string hexDir = {Hex[first >> 4], Hex[first & 15]};
    for (const std::string& dir : directories) {
        for (const std::string& sub : {std::string(1, term[0]), hexDir}) {
            // The result is returned even when the file does not parse, so a damaged entry hides
            // those in later directories.
            if (auto data = readTerminfoFile(dir + "/" + sub + "/" + term))
                return parseTerminfo(*data);
        }
    }
    return std::nullopt;
}

std::optional<Terminfo> lookUpTerminfo(const std::string& term) { return findTerminfo(term, terminfoDirectories()); }

std::optional<int> lookUpTerminfoColours(const std::string& term)
{
    const std::optional<Terminfo> info = lookUpTerminfo(term);
    // Nothing stands both for no entry and for an entry without colours; terminalColourDepth needs
    // hasEntry to tell them apart.
    return info ? info->colours : std::nullopt;
}

// Drops hyphens and underscores and ignores case, then compares the whole name: "UTF-8" becomes
// "utf8" and matches, "UTF-16" does not.
bool codesetIsUtf8(const char* codeset)
{
    if (codeset == nullptr)
        return false;
    std::string name;
    for (const char* c = codeset; *c; ++c)
        if (*c != '-' && *c != '_')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return name == "utf8";
}

TerminalCharset terminalCharset(bool localeIsUtf8, const std::optional<Terminfo>& entry)
{
    TerminalCharset charset;
    charset.utf8 = localeIsUtf8;
    // The characters are of use only with the strings that switch the set on and off, so all three
    // must be present. enacs may be missing and is then empty.
    if (!localeIsUtf8 && entry && entry->acsc && entry->smacs && entry->rmacs)
        charset.lineDrawing = LineDrawing{*entry->acsc, *entry->smacs, *entry->rmacs, entry->enacs.value_or("")};
    return charset;
}

// The tests run from the strongest evidence down, and the first that holds decides. COLORTERM and
// the type's name come before the entry's count.
ColourDepth terminalColourDepth(const std::string& colorterm, const std::string& term, bool hasEntry,
                                std::optional<int> colours)
{
    if (colorterm == "truecolor" || colorterm == "24bit" || endsWith(term, "-direct"))
        return ColourDepth::TrueColour;
    // The name is enough: xterm-256color gets 256 colours even if its entry lists 8 or is missing.
    if (term.find("256color") != std::string::npos || (colours && *colours >= 256))
        return ColourDepth::Colours256;
    if (colours && *colours < 8)
        return ColourDepth::Monochrome;
    // An entry that lists no colours is a terminal without them (vt100,
    // xterm-mono): its attributes are all it has.
    if (!colours && (hasEntry || term == "dumb"))
        return ColourDepth::Monochrome;
    // Counts from 8 to 255 also end here, so an entry with 88 colours is drawn with 16.
    return ColourDepth::Colours16; // an ANSI terminal we know nothing more of
}

// Kind and depth are settled separately: noColour with a choice of Palette gives a palette display
// drawn in monochrome, and a choice of Colour leaves a true-colour depth as it is. The charset
// keeps its default here.
DisplaySetup chooseDisplay(ColourDepth capability, bool noColour, std::optional<DisplayKind> choice)
{
    const bool mono = noColour || choice == DisplayKind::Monochrome;
    const ColourDepth depth = mono ? ColourDepth::Monochrome : capability;
    if (choice)
        return {*choice, depth};
    if (depth == ColourDepth::Monochrome)
        return {DisplayKind::Monochrome, depth};
    if (depth == ColourDepth::Colours16)
        return {DisplayKind::Colour, depth};
    // Reached with Colours256 and TrueColour.
    return {DisplayKind::Palette, depth};
}

} // namespace tallybot
