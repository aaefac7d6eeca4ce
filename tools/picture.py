#!/usr/bin/env python3
"""Turns the last screen, attrs and palette dumps of a headless run into an SVG
picture of the 80x24 screen in its colours.

    tallybot --headless SCRIPT | tools/picture.py > docs/screenshot.svg
"""
import sys
from xml.sax.saxutils import escape

COLUMNS, ROWS = 80, 24
CELL_W, CELL_H = 9, 18


def ega_rgb(value):
    """A 6-bit EGA palette value (rgbRGB) as an #rrggbb colour."""
    def component(high_bit, low_bit):
        level = (2 if value >> high_bit & 1 else 0) + (1 if value >> low_bit & 1 else 0)
        return level * 0x55
    r, g, b = component(2, 5), component(1, 4), component(0, 3)
    return "#%02x%02x%02x" % (r, g, b)


def mix(a, b, share):
    """Colour a laid over b at the given share, for the shade characters."""
    pa = [int(a[i:i + 2], 16) for i in (1, 3, 5)]
    pb = [int(b[i:i + 2], 16) for i in (1, 3, 5)]
    return "#%02x%02x%02x" % tuple(round(x * share + y * (1 - share)) for x, y in zip(pa, pb))


def last_dumps(lines):
    dumps, current = {}, None
    for line in lines:
        if line.startswith("@"):
            current = line.split()[0][1:]
            dumps[current] = []
        elif current is not None:
            dumps[current].append(line)
    return dumps


def main():
    dumps = last_dumps(sys.stdin.read().splitlines())
    screen, attrs = dumps["screen"][:ROWS], dumps["attrs"][:ROWS]
    palette = [int(v) for v in dumps.get("palette", ["0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63"])[0].split()]
    colours = [ega_rgb(v) for v in palette]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (COLUMNS * CELL_W, ROWS * CELL_H, COLUMNS * CELL_W, ROWS * CELL_H),
           '<rect width="100%" height="100%" fill="#000000"/>',
           '<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="15">']
    shades = {"█": 1.0, "▓": 0.75, "▒": 0.5, "░": 0.25}
    for row in range(ROWS):
        text, codes = screen[row], attrs[row]
        for col in range(COLUMNS):
            attr = int(codes[2 * col:2 * col + 2], 16)
            fg, bg = colours[attr & 15], colours[attr >> 4 & 7]
            ch = text[col] if col < len(text) else " "
            x, y = col * CELL_W, row * CELL_H
            fill = mix(fg, bg, shades[ch]) if ch in shades else bg
            if fill != "#000000":
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (x, y, CELL_W, CELL_H, fill))
            if ch != " " and ch not in shades:
                out.append('<text x="%d" y="%d" fill="%s">%s</text>' % (x, y + 14, fg, escape(ch)))
    out.append("</g></svg>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
