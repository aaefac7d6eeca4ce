#!/usr/bin/env python3
"""Turns the last screen, attrs and palette dumps of a headless run into a PNG
picture of the 80x25 screen as the web page draws it: the same glyph table
(web/font/cp437-8x16.hex), the same colours (web/ega-colours.hex), the cells in the proportions of
a 4:3 screen, every dot a whole number of pixels.

    tallybot --headless SCRIPT | tools/picture.py [--cell-width N] > docs/screenshot.png

N is the width of a cell in pixels (18 unless given); a cell is 2.4 times as
high as it is wide, as the VGA's 9x16 cells are on a 4:3 screen.  Blinking
text is shown in its lit phase.  Only Python's standard library is used.
"""
import argparse
import os
import struct
import sys
import zlib

COLUMNS, ROWS = 80, 25
DOT_COLUMNS, DOT_ROWS = 9, 16
HERE = os.path.dirname(os.path.abspath(__file__))
FONT = os.path.join(HERE, os.pardir, "web", "font", "cp437-8x16.hex")
COLOURS = os.path.join(HERE, os.pardir, "web", "ega-colours.hex")
DEFAULT_PALETTE = "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63"


def read_colours(path):
    """The VGA's colours: (r, g, b) for each 6-bit EGA palette value, 00 to 3F."""
    colours = []
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            value, rgb = line.split()
            if int(value, 16) != len(colours) or len(rgb) != 6:
                raise SystemExit(f"{path}: the line of {value} is not the colour RRGGBB of {len(colours):02X}")
            colours.append(tuple(int(rgb[i:i + 2], 16) for i in (0, 2, 4)))
    if len(colours) != 64:
        raise SystemExit(f"{path}: {len(colours)} colours, not 64")
    return colours


def read_font(path):
    glyphs = [None] * 256
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, rows = line.split()
            glyphs[int(code, 16)] = [int(rows[i:i + 2], 16) for i in range(0, 32, 2)]
    if any(g is None for g in glyphs):
        raise SystemExit(f"{path}: not every code has a glyph")
    return glyphs


def dot_columns(glyph_rows, code):
    """The glyph as 16 rows of 9 dots: the 9th repeats the 8th for the
    line-drawing codes C0 to DF and is blank for the others, as on a VGA."""
    out = []
    for row in glyph_rows:
        dots = [(row >> (7 - i)) & 1 for i in range(8)]
        dots.append(dots[7] if 0xC0 <= code <= 0xDF else 0)
        out.append(dots)
    return out


def edges(count, size):
    """Where each of count equal parts of size pixels begins, rounded to whole
    pixels the way the page rounds them, and the end."""
    return [(2 * i * size + count) // (2 * count) for i in range(count + 1)]


def cell_height(cell_width):
    """The height of a cell for its width: 16 rows of dots 1.35 times as high as
    wide (720x400 dots shown 4:3), to the nearest pixel."""
    return (cell_width * 24 + 5) // 10


def last_dumps(lines):
    dumps, current = {}, None
    for line in lines:
        if line.startswith("@"):
            current = line.split()[0][1:]
            dumps[current] = []
        elif current is not None:
            dumps[current].append(line)
    return dumps


def png(width, height, palette, pixel_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in pixel_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def render(screen, attrs, palette_values, glyphs, cell_width):
    cw, ch = cell_width, cell_height(cell_width)
    xs, ys = edges(DOT_COLUMNS, cw), edges(DOT_ROWS, ch)
    # Each pixel column and row of a cell, the dot it shows.
    dot_of_x = [next(d for d in range(DOT_COLUMNS) if xs[d] <= x < xs[d + 1]) for x in range(cw)]
    dot_of_y = [next(d for d in range(DOT_ROWS) if ys[d] <= y < ys[d + 1]) for y in range(ch)]
    pixel_rows = [bytearray(COLUMNS * cw) for _ in range(ROWS * ch)]
    for row in range(ROWS):
        text = screen[row] if row < len(screen) else ""
        codes = attrs[row] if row < len(attrs) else ""
        for col in range(COLUMNS):
            attr = int(codes[2 * col:2 * col + 2] or "07", 16)
            char = text[col] if col < len(text) else " "
            code = char.encode("cp437", errors="replace")[0] if char not in CP437_EXTRA else CP437_EXTRA[char]
            fg, bg = attr & 15, attr >> 4 & 7
            dots = dot_columns(glyphs[code], code)
            for y in range(ch):
                line = dots[dot_of_y[y]]
                out = pixel_rows[row * ch + y]
                base = col * cw
                for x in range(cw):
                    out[base + x] = fg if line[dot_of_x[x]] else bg
    ega = read_colours(COLOURS)
    colours = [ega[v & 63] for v in palette_values]
    return png(COLUMNS * cw, ROWS * ch, colours, pixel_rows)


# The dumps show codes 0-31 and 127 by their pictures, which Python's cp437
# codec does not know.
CP437_EXTRA = {c: i for i, c in enumerate(
    "\u0000\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")}
CP437_EXTRA["\u2302"] = 127
CP437_EXTRA[" "] = 32


def main():
    parser = argparse.ArgumentParser(description="The last dumps of a headless run as a PNG picture.")
    parser.add_argument("--cell-width", type=int, default=18, help="pixels per cell across (default 18)")
    parser.add_argument("--font", default=FONT, help="the glyph table")
    args = parser.parse_args()
    if args.cell_width < 1:
        parser.error("--cell-width is at least 1")
    dumps = last_dumps(sys.stdin.read().splitlines())
    for needed in ("screen", "attrs"):
        if needed not in dumps:
            raise SystemExit(f"picture.py: the run printed no {needed} dump")
    palette = [int(v) for v in dumps.get("palette", [DEFAULT_PALETTE])[0].split()]
    image = render(dumps["screen"], dumps["attrs"], palette, read_font(args.font), args.cell_width)
    sys.stdout.buffer.write(image)


if __name__ == "__main__":
    main()
