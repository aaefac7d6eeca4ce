// What the terminal can show: terminfo entries and how they are read, the
// environment, the locale's character set, the choice of emulated display
// and drawing depth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hosts/terminal/Capabilities.h"

using namespace tallybot;

namespace {

// A compiled terminfo entry with the given colours (or none) as its numbers.
std::string terminfoEntry(bool wide, int colours, int boolCount = 3, const std::string& names = "test|a test")
{
    // Low byte first, as compiled terminfo stores its numbers. 256 becomes the bytes 0x00 0x01,
    // and -1 becomes 0xff 0xff, which stands for an absent value.
    auto put16 = [](std::string& s, int v) {
        s += static_cast<char>(v & 255);
        s += static_cast<char>((v >> 8) & 255);
    };
    // -5 is a marker for this helper and not a value to store: the entry then has five numbers, so
    // index 13, where the colours belong, is beyond the end of the section.
    const int numberCount = colours == -5 ? 5 : 15;
    std::string s;
    // The two magic numbers select the width of the numbers section: 16 bits for 0432, 32 bits for
    // 01036. The header is six words, 12 bytes: magic, size of the names with their NUL, booleans,
    // numbers, strings, size of the string table.
    put16(s, wide ? 01036 : 0432);
    put16(s, static_cast<int>(names.size()) + 1);
    put16(s, boolCount);
    put16(s, numberCount);
    put16(s, 0);
    put16(s, 0);
    s += names;
    s += '\0';
    s += std::string(static_cast<std::size_t>(boolCount), '\1');
    // The numbers must begin at an even offset. With the default names, 12 bytes of header, 12 of
    // names and 3 booleans make 27, so one byte is added; with 4 booleans the total is 28 and
    // nothing is.
    if (s.size() % 2)
        s += '\0';
    for (int i = 0; i < numberCount; ++i) {
        // Every other number is 80 plus its index, so a reader that is off by one place gets 92 or
        // 94 and not a plausible count of colours.
        const int v = i == 13 ? colours : 80 + i;
        put16(s, v);
        // A 32-bit number is its low word and then its high word: 0x1000000 is written as 0 and
        // 256. A negative value needs a high word of all ones to stay negative at the greater
        // width.
        if (wide)
            put16(s, v < 0 ? -1 : v >> 16);
    }
    return s;
}

// The "colors" number parseTerminfo takes from an entry.
std::optional<int> coloursOf(const std::string& entry)
{
    // Data that is no entry and an entry without colours both end as nullopt here, so a test that
    // must tell them apart has to look at parseTerminfo itself.
    const std::optional<Terminfo> info = parseTerminfo(entry);
    return info ? info->colours : std::nullopt;
}

TEST(TerminalDisplay, ReadsColoursFromTerminfo)
{
    EXPECT_EQ(coloursOf(terminfoEntry(false, 8)), 8);
    EXPECT_EQ(coloursOf(terminfoEntry(false, 256, 4)), 256) << "no padding after an even part";
    EXPECT_EQ(coloursOf(terminfoEntry(true, 0x1000000)), 0x1000000);
    EXPECT_EQ(coloursOf(terminfoEntry(false, -1)), std::nullopt) << "absent";
    EXPECT_EQ(coloursOf(terminfoEntry(false, -5)), std::nullopt) << "too few numbers";
    EXPECT_EQ(coloursOf("not terminfo at all"), std::nullopt);
    // Thirty bytes hold the header, names, booleans and padding, 28 in all, and then just the
    // first of the 15 numbers the header promises.
    EXPECT_EQ(coloursOf(terminfoEntry(false, 8).substr(0, 30)), std::nullopt) << "cut short";
}

void put16(std::string& s, int v)
{
    s += static_cast<char>(v & 255);
    s += static_cast<char>((v >> 8) & 255);
}

// A compiled entry with numbers and string capabilities (by index; the
// others absent), and where its strings section and string table start.
struct Compiled {
    // The two offsets count bytes from the start of data, so that a test can overwrite one
    // string's offset or work out the size of the table without parsing the entry again.
    std::string data;
    std::size_t strings = 0;
    std::size_t table = 0;
};

// Lays the sections out in file order: header, names, booleans, padding, numbers, string offsets,
// string table. Each index in strings must be below stringCount, since it is used unchecked to
// index the offsets; SomeStrings goes up to 155 and so needs at least 156.
Compiled compiledEntry(bool wide, const std::vector<int>& numbers, const std::map<int, std::string>& strings,
                       int stringCount)
{
    const std::string names = "test|a test";
    std::string table;
    // An offset of -1 marks a string as absent, so what the map doesn't name is already right.
    std::vector<int> offsets(static_cast<std::size_t>(stringCount), -1);
    // The map is walked in order of index, so the string with the highest index lies last in the
    // table. The test that cuts the table short depends on this.
    for (const auto& [index, value] : strings) {
        // The offset is taken before the value is appended and counts from the start of the table,
        // not of the entry. For "cup" at 10 and a three-byte string at 25, the offsets are 0 and
        // 4, each value having its NUL.
        offsets[static_cast<std::size_t>(index)] = static_cast<int>(table.size());
        table += value;
        table += '\0';
    }
    Compiled c;
    std::string& s = c.data;
    put16(s, wide ? 01036 : 0432);
    put16(s, static_cast<int>(names.size()) + 1);
    put16(s, 2);
    put16(s, static_cast<int>(numbers.size()));
    put16(s, stringCount);
    put16(s, static_cast<int>(table.size()));
    s += names;
    s += '\0';
    s += "\1\1";
    if (s.size() % 2)
        s += '\0';
    for (const int v : numbers) {
        put16(s, v);
        if (wide)
            put16(s, v < 0 ? -1 : v >> 16);
    }
    c.strings = s.size();
    for (const int offset : offsets)
        put16(s, offset);
    c.table = s.size();
    s += table;
    return c;
}

// The keys are the fixed places of the capabilities in the strings section: 10 is cup, 25 smacs,
// 38 rmacs, 146 acsc and 155 enacs.
const std::map<int, std::string> SomeStrings = {
    {10, "\x1b[%i%p1%d;%p2%dH"}, {25, "\x1b(0"}, {38, "\x1b(B"}, {146, "``aaqqxx"}, {155, "\x1b)0"}};

std::vector<int> numbersWithColours(int colours)
{
    // Unlike terminfoEntry, the unused numbers are absent here; 80 at index 0 is the width in
    // columns.
    std::vector<int> n(15, -1);
    n[0] = 80;
    n[13] = colours;
    return n;
}

TEST(TerminalDisplay, ReadsStringCapabilitiesFromTerminfo)
{
    // The strings lie behind the numbers, so a wrong number width would shift every offset after
    // them; both widths must give the same strings.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32-bit numbers" : "16-bit numbers");
        const std::optional<Terminfo> info = parseTerminfo(compiledEntry(wide, numbersWithColours(256), SomeStrings, 160).data);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->colours, 256);
        EXPECT_EQ(info->cursorAddress, "\x1b[%i%p1%d;%p2%dH");
        EXPECT_EQ(info->smacs, "\x1b(0");
        EXPECT_EQ(info->rmacs, "\x1b(B");
        EXPECT_EQ(info->acsc, "``aaqqxx");
        EXPECT_EQ(info->enacs, "\x1b)0");
    }
    const std::optional<Terminfo> none = parseTerminfo(compiledEntry(false, numbersWithColours(8), {}, 160).data);
    ASSERT_TRUE(none) << "an entry without strings is still an entry";
    EXPECT_EQ(none->colours, 8);
    EXPECT_EQ(none->cursorAddress, std::nullopt);
    EXPECT_EQ(none->acsc, std::nullopt);

    // With 40 strings the section ends at index 39: smacs at 25 is inside, acsc at 146 is not and
    // must not be read from the table bytes that follow.
    const std::optional<Terminfo> few = parseTerminfo(compiledEntry(false, numbersWithColours(8), {{25, "\x0e"}}, 40).data);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->smacs, "\x0e");
    EXPECT_EQ(few->acsc, std::nullopt) << "beyond the strings the entry has";
}

// Each case damages a good entry in one place. A bad offset costs just its own string, while a
// header that promises more bytes than there are costs the whole entry.
TEST(TerminalDisplay, BrokenOrCancelledStringsAreNothing)
{
    struct Case {
        const char* what;
        // -100 is a marker that leaves the offset as compiledEntry wrote it, for the cases that
        // change the table size instead.
        int offset;      // what the strings section gives for smacs
        int tableChange; // added to the table size in the header
        bool entry;      // whether the data is still an entry
    } cases[] = {
        {"cancelled", -2, 0, true},
        {"absent", -1, 0, true},
        {"past the table", 500, 0, true},
        {"negative", -7, 0, true},
        {"the table ends before its NUL", -100, -1, true},
        {"the table runs past the data", -100, 1, false},
    };
    for (const Case& c : cases) {
        // smacs is the last string in the table, so cutting the table cuts it.
        Compiled e = compiledEntry(false, numbersWithColours(8), {{10, "cup"}, {25, "\x1b(0"}}, 40);
        if (c.offset != -100) {
            // Offsets are two bytes each, so smacs at index 25 begins 50 bytes into the section.
            e.data[e.strings + 50] = static_cast<char>(c.offset & 255);
            e.data[e.strings + 51] = static_cast<char>((c.offset >> 8) & 255);
        }
        // The table is "cup" and smacs with their NULs, 8 bytes. A size of 7 leaves smacs, which
        // starts at 4, without its end; a size of 9 is one byte more than the data has.
        const int tableBytes = static_cast<int>(e.data.size() - e.table) + c.tableChange;
        e.data[10] = static_cast<char>(tableBytes & 255);
        e.data[11] = static_cast<char>(tableBytes >> 8);
        const std::optional<Terminfo> info = parseTerminfo(e.data);
        ASSERT_EQ(info.has_value(), c.entry) << c.what;
        if (info) {
            EXPECT_EQ(info->smacs, std::nullopt) << c.what;
            // cup comes first in the table and keeps its NUL in every case, so it shows that the
            // other strings survive.
            EXPECT_EQ(info->cursorAddress, "cup") << c.what;
        }
    }
    Compiled negative = compiledEntry(false, numbersWithColours(8), SomeStrings, 160);
    // Bytes 8 and 9 are the fifth header word, the count of strings; 0xffff reads as -1 in 16
    // bits.
    negative.data[8] = '\xff';
    negative.data[9] = '\xff';
    EXPECT_EQ(parseTerminfo(negative.data), std::nullopt) << "a negative count of strings";
}

const std::vector<std::string> SystemDirectories = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                                    "/usr/lib/terminfo"};

// The entries of the machine's own database, as infocmp shows them.
TEST(TerminalDisplay, ReadsTheMachinesEntries)
{
    struct Case {
        const char* term;
        std::optional<int> colours;
        std::optional<std::string> cup, smacs, rmacs, enacs;
        const char* acscHas; // pairs the acsc has
    } cases[] = {
        {"xterm", 8, "\x1b[%i%p1%d;%p2%dH", "\x1b(0", "\x1b(B", std::nullopt, "aajjkkllmmnnqqttuuvvwwxx"},
        {"xterm-256color", 256, "\x1b[%i%p1%d;%p2%dH", "\x1b(0", "\x1b(B", std::nullopt, "aajjkkllmmnnqqttuuvvwwxx"},
        {"linux", 8, "\x1b[%i%p1%d;%p2%dH", "\x0e", "\x0f", "\x1b)0", "00aahhjjkkllmmnnqqttuuvvwwxx"},
        {"vt100", std::nullopt, "\x1b[%i%p1%d;%p2%dH$<5>", "\x0e", "\x0f", "\x1b(B\x1b)0", "aajjkkllmmnnqqttuuvvwwxx"},
        {"dumb", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    int found = 0;
    for (const Case& c : cases) {
        const std::optional<Terminfo> info = findTerminfo(c.term, SystemDirectories);
        // Which entries are installed differs between machines, so a missing one is passed over,
        // and the test is skipped if none was found.
        if (!info)
            continue;
        ++found;
        SCOPED_TRACE(c.term);
        EXPECT_EQ(info->colours, c.colours);
        EXPECT_EQ(info->cursorAddress, c.cup);
        EXPECT_EQ(info->smacs, c.smacs);
        EXPECT_EQ(info->rmacs, c.rmacs);
        EXPECT_EQ(info->enacs, c.enacs);
        if (c.acscHas == nullptr) {
            EXPECT_EQ(info->acsc, std::nullopt);
        } else {
            ASSERT_TRUE(info->acsc);
            // Looks for each two-character pair by itself, because the entry may list further
            // pairs in between.
            for (const char* p = c.acscHas; *p; p += 2)
                EXPECT_NE(info->acsc->find(std::string(p, 2)), std::string::npos) << p[0];
        }
    }
    if (found == 0)
        GTEST_SKIP() << "no terminfo database on this machine";
}

// A temporary directory of terminfo files, removed at the end.
class TerminfoDirectory {
public:
    TerminfoDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallybot-terminfo-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a buffer that it may change.
        root_ = ::mkdtemp(pattern.data());
        // A terminfo database files its entries under the first letter of the name. Names given to
        // write must therefore begin with 't' to be found by a lookup.
        std::filesystem::create_directory(root_ / "t");
    }
    ~TerminfoDirectory()
    {
        // With an error code remove_all reports failure without throwing, which would end the
        // program if it happened in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root() const { return root_.string(); }
    std::string path(const std::string& term) const { return (root_ / "t" / term).string(); }
    void write(const std::string& term, const std::string& bytes) const
    {
        // The stream is a temporary and is closed at the end of the statement, so the file is
        // complete when write returns.
        std::ofstream(path(term), std::ios::binary) << bytes;
    }

private:
    std::filesystem::path root_;
};

// Sets an environment variable for the scope, then puts it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because the pointer from getenv may not survive the setenv or
        // unsetenv below.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        // A variable that was set but empty is put back as empty; one that was not set is removed
        // again.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TerminalDisplay, ReadsOnlyRegularTerminfoFilesOfBoundedSize)
{
    TerminfoDirectory dir;
    const std::string entry = compiledEntry(false, numbersWithColours(8), SomeStrings, 160).data;
    dir.write("tallybot-good", entry);
    // Bytes after the entry are where extended capabilities would be.
    dir.write("tallybot-limit", entry + std::string(MaxTerminfoBytes - entry.size(), '\0'));
    dir.write("tallybot-big", entry + std::string(40 * 1024 - entry.size(), '\0'));
    // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends, so a
    // reader that doesn't check the kind of file could hang this test. The link to the good entry
    // must still be read: what counts is the file it leads to.
    ASSERT_EQ(::mkfifo(dir.path("tallybot-fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path("tallybot-zero"));
    std::filesystem::create_directory(dir.path("tallybot-dir"));
    std::filesystem::create_symlink(dir.path("tallybot-good"), dir.path("tallybot-link"));

    // Declared after dir, so the variables are put back before the directory is removed. Clearing
    // the other two keeps the user's own entries out of the lookup.
    const ScopedVariable terminfo("TERMINFO", dir.root().c_str());
    const ScopedVariable home("HOME", nullptr);
    const ScopedVariable dirs("TERMINFO_DIRS", nullptr);
    struct Case {
        const char* term;
        bool read;
    } cases[] = {
        {"tallybot-good", true}, {"tallybot-limit", true}, {"tallybot-link", true}, {"tallybot-big", false},
        {"tallybot-fifo", false}, {"tallybot-zero", false}, {"tallybot-dir", false}, {"tallybot-missing", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> data = readTerminfoFile(dir.path(c.term));
        EXPECT_EQ(data.has_value(), c.read) << c.term;
        // The file at the limit has zeros after the entry, so its bytes differ, but its colours
        // must still come out as 8.
        if (data && std::string(c.term) != "tallybot-limit") {
            EXPECT_EQ(*data, entry) << c.term;
        }
        EXPECT_EQ(lookUpTerminfoColours(c.term), c.read ? std::optional<int>(8) : std::nullopt) << c.term;
    }
}

TEST(TerminalDisplay, TerminfoDirectoriesFromTheEnvironment)
{
    const ScopedVariable terminfo("TERMINFO", "/first");
    const ScopedVariable home("HOME", "/home/someone");
    // The empty element between the two colons must add nothing between /a and /b.
    const ScopedVariable dirs("TERMINFO_DIRS", "/a::/b");
    const std::vector<std::string> found = terminfoDirectories();
    // The size is capped so that a list that is too short fails the comparison and isn't read past
    // its end.
    const std::vector<std::string> start(found.begin(), found.begin() + std::min<std::size_t>(found.size(), 4));
    EXPECT_EQ(start, (std::vector<std::string>{"/first", "/home/someone/.terminfo", "/a", "/b"}));
    EXPECT_EQ(found.back(), "/usr/lib/terminfo");
    EXPECT_EQ(findTerminfo("../x", found), std::nullopt);
    EXPECT_EQ(findTerminfo("", found), std::nullopt);
}

TEST(TerminalDisplay, LocaleCharacterSetNames)
{
    struct Case {
        const char* codeset;
        bool utf8;
    } cases[] = {
        {"UTF-8", true}, {"utf-8", true}, {"utf8", true}, {"UTF8", true},
        {"ANSI_X3.4-1968", false}, {"ISO-8859-1", false}, {"ISO-8859-15", false}, {"KOI8-R", false},
        {"UTF-16", false}, {"", false}, {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codesetIsUtf8(c.codeset), c.utf8) << (c.codeset ? c.codeset : "nullptr");
}

TEST(TerminalDisplay, CharsetFromTheLocaleAndTheEntry)
{
    Terminfo console;
    console.acsc = "aaqqxx";
    console.smacs = "\x0e";
    console.rmacs = "\x0f";
    console.enacs = "\x1b)0";
    console.cursorAddress = "\x1b[%i%p1%d;%p2%dH";

    const TerminalCharset utf8 = terminalCharset(true, console);
    EXPECT_TRUE(utf8.utf8);
    EXPECT_EQ(utf8.lineDrawing.enter, "");

    const TerminalCharset plain = terminalCharset(false, console);
    EXPECT_FALSE(plain.utf8);
    EXPECT_EQ(plain.lineDrawing.pairs, "aaqqxx");
    EXPECT_EQ(plain.lineDrawing.enter, "\x0e");
    EXPECT_EQ(plain.lineDrawing.exit, "\x0f");
    EXPECT_EQ(plain.lineDrawing.enable, "\x1b)0");

    Terminfo noExit = console;
    noExit.rmacs.reset();
    Terminfo noPairs = console;
    noPairs.acsc.reset();
    for (const std::optional<Terminfo>& entry : {std::optional<Terminfo>(noExit), std::optional<Terminfo>(noPairs),
                                                 std::optional<Terminfo>()}) {
        // The pairs are of no use without the way in and the way out, so if one is lacking all
        // three must be empty. Joining them checks this in one go.
        const TerminalCharset ascii = terminalCharset(false, entry);
        EXPECT_FALSE(ascii.utf8);
        EXPECT_EQ(ascii.lineDrawing.pairs + ascii.lineDrawing.enter + ascii.lineDrawing.exit, "");
    }
}

TEST(TerminalDisplay, ColourDepthFromTheEnvironment)
{
    struct Case {
        const char* colorterm;
        const char* term;
        // Kept apart from colours because the two kinds of absence differ: vt100 with an entry
        // that lists no colours is monochrome, vt100 without an entry gets 16.
        bool hasEntry;
        std::optional<int> colours;
        ColourDepth depth;
    } cases[] = {
        {"truecolor", "xterm-256color", true, 256, ColourDepth::TrueColour},
        {"24bit", "xterm", true, 8, ColourDepth::TrueColour},
        {"24bit", "vt100", true, std::nullopt, ColourDepth::TrueColour},
        {"", "xterm-direct", false, std::nullopt, ColourDepth::TrueColour},
        {"", "xterm-256color", false, std::nullopt, ColourDepth::Colours256},
        {"", "tmux-256color", true, 256, ColourDepth::Colours256},
        {"", "screen", true, 256, ColourDepth::Colours256},
        {"", "xterm", true, 8, ColourDepth::Colours16},
        {"", "linux", true, 8, ColourDepth::Colours16},
        {"", "rxvt", true, 88, ColourDepth::Colours16},
        // Entries that list no colours.
        {"", "vt100", true, std::nullopt, ColourDepth::Monochrome},
        {"", "xterm-mono", true, std::nullopt, ColourDepth::Monochrome},
        {"", "vt220", true, 0, ColourDepth::Monochrome},
        {"", "xterm-mono", true, 2, ColourDepth::Monochrome},
        // No entry at all: an ANSI terminal of 16 colours, unless it is dumb.
        {"", "vt100", false, std::nullopt, ColourDepth::Colours16},
        {"", "dumb", false, std::nullopt, ColourDepth::Monochrome},
    };
    // COLORTERM outranks the entry, even one without colours. Without an entry, the endings
    // "-direct" and "-256color" of the name decide. Otherwise the count does: 88 is short of 256
    // and falls to 16 colours, while 2 and 0 are monochrome.
    for (const Case& c : cases)
        EXPECT_EQ(terminalColourDepth(c.colorterm, c.term, c.hasEntry, c.colours), c.depth)
            << c.colorterm << " " << c.term << (c.hasEntry ? " with an entry" : " without an entry");
}

TEST(TerminalDisplay, DisplayKindAndDrawingDepth)
{
    struct Case {
        ColourDepth capability;
        bool noColour;
        // An explicit choice settles the emulated display, even against noColour, but doesn't
        // raise the drawing depth: Palette on a 16-colour terminal is drawn in 16, and with
        // noColour in monochrome. Choosing Monochrome does lower the depth, even on a true-colour
        // terminal.
        std::optional<DisplayKind> choice;
        DisplayKind display;
        ColourDepth depth;
    } cases[] = {
        {ColourDepth::TrueColour, false, std::nullopt, DisplayKind::Palette, ColourDepth::TrueColour},
        {ColourDepth::Colours256, false, std::nullopt, DisplayKind::Palette, ColourDepth::Colours256},
        {ColourDepth::Colours16, false, std::nullopt, DisplayKind::Colour, ColourDepth::Colours16},
        {ColourDepth::Monochrome, false, std::nullopt, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, true, std::nullopt, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, false, DisplayKind::Monochrome, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, false, DisplayKind::Colour, DisplayKind::Colour, ColourDepth::TrueColour},
        {ColourDepth::Colours16, false, DisplayKind::Palette, DisplayKind::Palette, ColourDepth::Colours16},
        {ColourDepth::TrueColour, true, DisplayKind::Palette, DisplayKind::Palette, ColourDepth::Monochrome},
    };
    for (const Case& c : cases) {
        const DisplaySetup setup = chooseDisplay(c.capability, c.noColour, c.choice);
        EXPECT_EQ(setup.display, c.display) << static_cast<int>(c.capability) << " " << c.noColour;
        EXPECT_EQ(setup.depth, c.depth) << static_cast<int>(c.capability) << " " << c.noColour;
    }
}

} // namespace
