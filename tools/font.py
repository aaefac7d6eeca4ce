#!/usr/bin/env python3
"""Makes the glyph table of the PC's character set, web/font/cp437-8x16.hex,
from Linux console fonts in the PSF format (version 1 or 2, gzipped or not).

    tools/font.py FONT.psf.gz... > web/font/cp437-8x16.hex

For each of the 256 codes of code page 437 it takes the first font, in the
order given, that has a glyph whose first Unicode character is that code's
character.  The shades (176-178) and the blocks (219-223) are not taken
from a font: they are made here by the VGA's own rule, dot for dot.  A code
that no font has stops the tool, naming it.

The table was made once from Debian's console-setup-linux package:

    tools/font.py /usr/share/consolefonts/FullGreek-VGA16.psf.gz \\
                  /usr/share/consolefonts/Lat15-VGA16.psf.gz

Only Python's standard library is used.
"""
import gzip
import struct
import sys

ROWS = 16

# The glyphs of codes 0 to 31 and 127, which code page 437 shows as
# pictures rather than control characters; 128 to 255 and the printable
# ASCII codes are Python's cp437 codec.
LOW = ("\u0000\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
       "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
HOUSE = "\u2302"

# Where a font names a glyph by a character of the same shape.
ALTERNATES = {
    "\u25ba": ["\u25b6"],  # black right-pointing pointer / triangle
    "\u25c4": ["\u25c0"],  # black left-pointing pointer / triangle
}


def cp437_characters():
    table = list(LOW) + [chr(c) for c in range(32, 127)] + [HOUSE]
    table += [bytes([c]).decode("cp437") for c in range(128, 256)]
    return table


def made_by_rule(code):
    """The rows of a shade or block glyph, or None for the other codes."""
    if code == 176:  # light shade: one dot in four, staggered
        return [0x11 if r % 2 == 0 else 0x44 for r in range(ROWS)]
    if code == 177:  # medium shade: a checkerboard
        return [0x55 if r % 2 == 0 else 0xAA for r in range(ROWS)]
    if code == 178:  # dark shade: three dots in four
        return [0xDD if r % 2 == 0 else 0x77 for r in range(ROWS)]
    if code == 219:  # full block
        return [0xFF] * ROWS
    if code == 220:  # lower half block
        return [0x00] * (ROWS // 2) + [0xFF] * (ROWS // 2)
    if code == 221:  # left half block
        return [0xF0] * ROWS
    if code == 222:  # right half block
        return [0x0F] * ROWS
    if code == 223:  # upper half block
        return [0xFF] * (ROWS // 2) + [0x00] * (ROWS // 2)
    return None


def read_psf(path):
    """The font's glyphs (bytes of rows) by the first character each lists."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    glyphs = {}
    if data[:2] == b"\x36\x04":  # PSF 1: 8 dots wide
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        if not mode & 2:
            raise SystemExit(f"{path}: the font has no Unicode table")
        if height != ROWS:
            raise SystemExit(f"{path}: glyphs are {height} rows high, not {ROWS}")
        at = 4 + count * height
        for g in range(count):
            first = None
            while True:
                (u,) = struct.unpack_from("<H", data, at)
                at += 2
                if u == 0xFFFF:
                    break
                if first is None and u != 0xFFFE:
                    first = chr(u)
            if first is not None and first not in glyphs:
                glyphs[first] = data[4 + g * height:4 + (g + 1) * height]
        return glyphs
    magic, _, header, flags, count, size, height, width = struct.unpack_from("<8I", data, 0)
    if magic != 0x864AB572:
        raise SystemExit(f"{path}: not a PSF font")
    if width != 8 or height != ROWS or size != ROWS:
        raise SystemExit(f"{path}: glyphs are {width}x{height}, not 8x{ROWS}")
    if not flags & 1:
        raise SystemExit(f"{path}: the font has no Unicode table")
    at = header + count * size
    for g in range(count):
        first = None
        while True:
            b = data[at]
            if b == 0xFF:
                at += 1
                break
            if b == 0xFE:  # a sequence follows: not a first character
                at += 1
                if first is None:
                    first = ""
                continue
            n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
            c = data[at:at + n].decode("utf-8")
            at += n
            if first is None:
                first = c
        if first and first not in glyphs:
            glyphs[first] = data[header + g * size:header + (g + 1) * size]
    return glyphs


def main(paths):
    if not paths:
        raise SystemExit(__doc__)
    fonts = [(path, read_psf(path)) for path in paths]
    lines = [
        "# The PC's character set (code page 437) in 8x16 dots: one line per code,",
        "# the code in hex, then its 16 rows top to bottom, each a byte in hex with",
        "# the leftmost dot in the high bit.  Made by tools/font.py; the glyphs'",
        "# origin and licence are in LICENSE beside this file.",
    ]
    for code, ch in enumerate(cp437_characters()):
        rows = made_by_rule(code)
        if rows is None and ch in ("\u0000", " ", "\u00a0"):
            rows = [0] * ROWS
        if rows is None:
            for _, glyphs in fonts:
                for candidate in [ch] + ALTERNATES.get(ch, []):
                    if candidate in glyphs:
                        rows = list(glyphs[candidate])
                        break
                if rows is not None:
                    break
        if rows is None:
            raise SystemExit(f"no font given has a glyph for code {code} (U+{ord(ch):04X})")
        lines.append("%02X %s" % (code, "".join("%02X" % r for r in rows)))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
