#pragma once
// The PC's 80x25 text screen: character and attribute bytes, a cursor and
// the 16-entry EGA palette.  It knows nothing of terminals; hosts present it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tallybot {

struct ScreenCell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const ScreenCell&) const = default;
};

class TextScreen {
public:
    static constexpr int Rows = 25;
    static constexpr int Columns = 80;
    static const std::array<std::uint8_t, 16> DefaultPalette;

    TextScreen();

    // Everything back to power-on: blank in 7 on 0, cursor home, default palette.
    void reset();

    // The attribute byte for a foreground 0-31 and background 0-15: bits 0-3
    // foreground, 4-6 background, bit 7 blink (foreground 16-31 or background 8-15).
    static std::uint8_t attributeFor(int foreground, int background)
    {
        const bool blink = (foreground & 16) != 0 || (background & 8) != 0;
        return static_cast<std::uint8_t>((foreground & 15) | ((background & 7) << 4) | (blink ? 0x80 : 0));
    }

    void setAttribute(std::uint8_t attr) { attr_ = attr; }
    std::uint8_t attribute() const { return attr_; }

    // Blank the whole screen in the current attribute; cursor to row 1, column 1.
    void clear();

    // Cursor positions are 1-based.  After a character lands in column 80 the
    // cursor waits at the row's end (wrapPending) without scrolling.
    void moveCursor(int row, int column)
    {
        row_ = std::clamp(row, 1, Rows);
        column_ = std::clamp(column, 1, Columns);
        wrapPending_ = false;
    }
    void moveToColumn(int column);
    void putChar(std::uint8_t ch);
    void print(std::string_view text)
    {
        // Most texts end before the last column: written here, a cell at a
        // time, each one only where it changes.
        if (!wrapPending_ && text.size() <= static_cast<std::size_t>(Columns - column_)) {
            writeRun(text.data(), text.size());
            column_ += static_cast<int>(text.size());
        } else {
            printWrapping(text);
        }
    }
    void newLine();
    void tabTo(int column);

    int cursorRow() const { return row_; }
    // The column the next character would go to, 81 while a wrap is pending.
    int cursorColumn() const { return wrapPending_ ? Columns + 1 : column_; }

    const ScreenCell& cell(int row, int column) const { return cells_[index(row, column)]; }
    ScreenCell& cell(int row, int column) { return cells_[index(row, column)]; }

    std::uint8_t palette(int attribute) const { return palette_[attribute & 15]; }
    void setPalette(int attribute, int colour);
    const std::array<std::uint8_t, 16>& paletteValues() const { return palette_; }

    // Counts every write to the cells or the palette, even one that leaves
    // them as they were: whether anything was drawn at all.
    std::uint64_t revision() const { return revision_; }

private:
    static int index(int row, int column) { return (row - 1) * Columns + (column - 1); }
    // The n characters from the cursor on, none of them past column 79, in
    // the current attribute; the cursor stays.  A cell's two bytes are
    // compared and written as one.
    void writeRun(const char* text, std::size_t n)
    {
        static_assert(sizeof(ScreenCell) == 2 && offsetof(ScreenCell, attr) == 1);
        unsigned char* cell = reinterpret_cast<unsigned char*>(&cells_[static_cast<std::size_t>(index(row_, column_))]);
        // The cell's two bytes as one number, in the machine's byte order.
        constexpr int chShift = std::endian::native == std::endian::little ? 0 : 8;
        const auto attr = static_cast<std::uint16_t>(attr_ << (8 - chShift));
        for (std::size_t i = 0; i < n; ++i, cell += 2) {
            const auto next = static_cast<std::uint16_t>(attr | static_cast<unsigned char>(text[i]) << chShift);
            std::uint16_t was;
            std::memcpy(&was, cell, 2);
            if (was != next) {
                std::memcpy(cell, &next, 2);
                ++revision_;
            }
        }
    }
    void printWrapping(std::string_view text);
    void scrollUp();

    std::array<ScreenCell, Rows * Columns> cells_{};
    std::array<std::uint8_t, 16> palette_{};
    std::uint8_t attr_ = 0x07;
    int row_ = 1;
    int column_ = 1;
    bool wrapPending_ = false;
    std::uint64_t revision_ = 0;
};

} // namespace tallybot
