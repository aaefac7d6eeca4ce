#pragma once
// What stands in for the PC's glyphs on a terminal that takes only ASCII:
// the VT100 line-drawing characters that draw a glyph, where any do, and an
// ASCII look-alike for every code.
#include <cstdint>
#include <string_view>

namespace tallybot {

// The ASCII character shown for a CP437 code on a terminal without its
// glyph: printable ASCII as it is, letters without their accents, a
// look-alike for symbols, lines and blocks, '?' where nothing looks alike.
// Always a printable ASCII character (0x20-0x7E).  ("?\?" keeps the
// question marks from reading as trigraphs.)
inline char asciiStandIn(std::uint8_t code)
{
    // 0-31:   ☺☻♥♦♣♠•◘○◙♂♀♪♫☼ ►◄↕‼¶§▬↨↑↓→←∟↔▲▼   (0 is a blank)
    static constexpr char Low[] = " @@****o#o#?\?\?\?*"
                                  "><|!?\?=|^v><L-^v";
    static constexpr char High[] = "CueaaaaceeeiiiAA"  // 128: ÇüéâäàåçêëèïîìÄÅ
                                   "EaAooouuyOUcLYPf"  // 144: ÉæÆôöòûùÿÖÜ¢£¥₧ƒ
                                   "aiounNao?--?\?!<>"  // 160: áíóúñÑªº¿⌐¬½¼¡«»
                                   ".:#|++++++|+++++"  // 176: ░▒▓│┤╡╢╖╕╣║╗╝╜╛┐
                                   "++++-++++++++=++"  // 192: └┴┬├─┼╞╟╚╔╩╦╠═╬╧
                                   "+++++++++++#_[]\"" // 208: ╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀
                                   "aBGpSsutFOOd?fen"  // 224: αßΓπΣσµτΦΘΩδ∞φε∩
                                   "=+><?\?/~o..vn2o "; // 240: ≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ and the no-break space
    if (code < 32)
        return Low[code];
    if (code < 127)
        return static_cast<char>(code);
    if (code == 127)
        return '^'; // ⌂
    return High[code - 128];
}

// The VT100 line-drawing characters (as acsc names them) that draw a CP437
// code's glyph, best first; empty when none does.  Double lines are drawn
// as single ones.
inline std::string_view lineDrawingStandIns(std::uint8_t code)
{
    // 179-218: │┤╡╢╖╕╣║ ╗╝╜╛┐└┴┬ ├─┼╞╟╚╔╩ ╦╠═╬╧╨╤╥ ╙╘╒╓╫╪┘┌
    static constexpr char Boxes[] = "xuuukkux"
                                    "kjjjkmvw"
                                    "tqnttmlv"
                                    "wtqnvvww"
                                    "mmllnnjl";
    if (code >= 179 && code <= 218)
        return std::string_view(Boxes + (code - 179), 1);
    switch (code) {
    case 4: return "`";   // ♦ diamond
    case 7: return "~";   // • bullet
    case 16: return "+";  // ► arrow pointing right
    case 17: return ",";  // ◄ arrow pointing left
    case 24: return "-";  // ↑ arrow pointing up
    case 25: return ".";  // ↓ arrow pointing down
    case 26: return "+";  // →
    case 27: return ",";  // ←
    case 28: return "m";  // ∟ as a lower left corner
    case 30: return "-";  // ▲
    case 31: return ".";  // ▼
    case 156: return "}"; // £
    case 176: return "h"; // ░ board of squares; the checkerboard is the medium shade
    case 177: return "a"; // ▒ checkerboard
    case 178: return "a"; // ▓
    case 219: return "0"; // █ solid block
    case 227: return "{"; // π
    case 241: return "g"; // ±
    case 242: return "z"; // ≥
    case 243: return "y"; // ≤
    case 248: return "f"; // ° degree
    case 249: return "~"; // ∙
    case 250: return "~"; // ·
    default: return {};
    }
}

} // namespace tallybot
