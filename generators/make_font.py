#!/usr/bin/env python3
"""Writes platform/font8x8.cpp: the 256 glyphs of code page 437 in 8x8 cells.

Usage: generators/make_font.py PATH/Uni2-VGA8.psf.gz [OUTPUT]

The glyphs come from the console font Uni2-VGA8 of Debian's console-setup
packages (console-setup-linux, /usr/share/consolefonts), which states "All
console fonts are public domain by nature". Each code page 437 character is
looked up in the font's Unicode table.

Some characters that font lacks or draws wrongly, and we draw them ourselves:
- seven it has no glyph for (10h, 11h, 9Eh, A9h, ECh, EFh, F0h);
- the solid triangles 1Eh and 1Fh, which it draws as the arrows 18h and 19h;
- the Greek letters and the element sign of E0h-EFh, where it has other
  characters' shapes (box corners, ≤, ÷, ß, ...) except for ß and µ;
- the box-drawing characters with double lines, which it draws with single
  lines; these are built from their four arms in the font's own line
  positions (BOX_ARMS), and the same rule reproduces its single-line ones.
"""

import gzip
import pathlib
import struct
import sys

# Code page 437 below 20h and at 7Fh shows pictures, not control characters.
LOW = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"

# Our own drawings, eight rows of eight pixels ('#' set), in the font's
# style: two-pixel vertical strokes, one-pixel horizontal ones, the eighth
# column and the last row mostly left blank.
OWN_GLYPHS = {
    0x10: """#....... ###..... #####... #######. #####... ###..... #....... ........""",  # ►
    0x11: """......#. ....###. ..#####. #######. ..#####. ....###. ......#. ........""",  # ◄
    0x1E: """........ ...#.... ..###... ..###... .#####.. .#####.. #######. ........""",  # ▲
    0x1F: """........ #######. .#####.. .#####.. ..###... ..###... ...#.... ........""",  # ▼
    0x9E: """####.... ##.##... ##.##.#. ####.### ##....#. ##....#. ##.....# ........""",  # ₧
    0xA9: """........ ........ ........ #######. ##...... ##...... ........ ........""",  # ⌐
    0xE0: """........ ........ .###.##. ##.###.. ##..#... ##.###.. .###.##. ........""",  # α
    0xE2: """#######. .##...#. .##..... .##..... .##..... .##..... ####.... ........""",  # Γ
    0xE3: """........ ........ #######. .##.##.. .##.##.. .##.##.. .##.##.. ........""",  # π
    0xE4: """#######. ##...##. .##..... ..##.... .##..... ##...##. #######. ........""",  # Σ
    0xE5: """........ ........ .######. ##.##... ##.##... ##.##... .###.... ........""",  # σ
    0xE7: """........ ........ .###.##. ##.###.. ...##... ...##... ...##... ........""",  # τ
    0xE8: """..###... ...#.... .#####.. ##.#.##. ##.#.##. .#####.. ...#.... ..###...""",  # Φ
    0xE9: """..###... .##.##.. ##...##. #######. ##...##. .##.##.. ..###... ........""",  # Θ
    0xEA: """..###... .##.##.. ##...##. ##...##. .##.##.. .##.##.. ###.###. ........""",  # Ω
    0xEB: """...###.. ..##.... ...##... .#####.. ##..##.. ##..##.. .####... ........""",  # δ
    0xEC: """........ ........ .######. ##.##.## ##.##.## .######. ........ ........""",  # ∞
    0xED: """........ ...#.... .#####.. ##.#.##. ##.#.##. .#####.. ...#.... ...#....""",  # φ
    0xEE: """..###... .##..... ##...... #####... ##...... .##..... ..###... ........""",  # ε
    0xEF: """........ .#####.. ##...##. ##...##. ##...##. ##...##. ##...##. ........""",  # ∩
    0xF0: """........ #######. ........ #######. ........ #######. ........ ........""",  # ≡
}

# Box-drawing characters: the line going up, down, left and right from the
# centre, 0 none, 1 single, 2 double.
BOX_ARMS = {
    0xB3: (1, 1, 0, 0), 0xB4: (1, 1, 1, 0), 0xB5: (1, 1, 2, 0), 0xB6: (2, 2, 1, 0),
    0xB7: (0, 2, 1, 0), 0xB8: (0, 1, 2, 0), 0xB9: (2, 2, 2, 0), 0xBA: (2, 2, 0, 0),
    0xBB: (0, 2, 2, 0), 0xBC: (2, 0, 2, 0), 0xBD: (2, 0, 1, 0), 0xBE: (1, 0, 2, 0),
    0xBF: (0, 1, 1, 0), 0xC0: (1, 0, 0, 1), 0xC1: (1, 0, 1, 1), 0xC2: (0, 1, 1, 1),
    0xC3: (1, 1, 0, 1), 0xC4: (0, 0, 1, 1), 0xC5: (1, 1, 1, 1), 0xC6: (1, 1, 0, 2),
    0xC7: (2, 2, 0, 1), 0xC8: (2, 0, 0, 2), 0xC9: (0, 2, 0, 2), 0xCA: (2, 0, 2, 2),
    0xCB: (0, 2, 2, 2), 0xCC: (2, 2, 0, 2), 0xCD: (0, 0, 2, 2), 0xCE: (2, 2, 2, 2),
    0xCF: (1, 0, 2, 2), 0xD0: (2, 0, 1, 1), 0xD1: (0, 1, 2, 2), 0xD2: (0, 2, 1, 1),
    0xD3: (2, 0, 0, 1), 0xD4: (1, 0, 0, 2), 0xD5: (0, 1, 0, 2), 0xD6: (0, 2, 0, 1),
    0xD7: (2, 2, 1, 1), 0xD8: (1, 1, 2, 2), 0xD9: (1, 0, 1, 0), 0xDA: (0, 1, 0, 1),
}

# Where the font puts its lines: a single vertical line in columns 3-4 and a
# single horizontal one in row 4; doubles one stroke further out each side.
SINGLE_COLUMNS, DOUBLE_COLUMNS, GAP_COLUMNS = (3, 4), (1, 2, 5, 6), (3, 4)
SINGLE_ROWS, DOUBLE_ROWS, GAP_ROWS = (4,), (3, 5), (4,)


def box_glyph(up, down, left, right):
    grid = [[False] * 8 for _ in range(8)]
    vertical = max(up, down)  # code page 437 never mixes single and double
    horizontal = max(left, right)  # lines along one axis

    # The centre where the arms meet spans the other axis' lines.
    centre_columns = {0: (3, 4), 1: SINGLE_COLUMNS, 2: (1, 6)}[vertical]
    centre_rows = {0: (4, 4), 1: (4, 4), 2: (3, 5)}[horizontal]

    def fill(rows, columns, value=True):
        for r in rows:
            for c in columns:
                grid[r][c] = value

    # A double arm is drawn as a solid band from the edge across the centre,
    # then its gap is cut from the edge to the centre line.
    if up == 2:
        fill(range(0, centre_rows[1] + 1), range(1, 7))
    if down == 2:
        fill(range(centre_rows[0], 8), range(1, 7))
    if left == 2:
        fill(DOUBLE_ROWS + GAP_ROWS, range(0, centre_columns[1] + 1))
    if right == 2:
        fill(DOUBLE_ROWS + GAP_ROWS, range(centre_columns[0], 8))
    if up == 2:
        fill(range(0, 5), GAP_COLUMNS, False)
    if down == 2:
        fill(range(4, 8), GAP_COLUMNS, False)
    if left == 2:
        fill(GAP_ROWS, range(0, 5), False)
    if right == 2:
        fill(GAP_ROWS, range(3, 8), False)

    # A single arm runs from the edge to the far side of the centre, except
    # that it stops at the near stroke of a straight double line it does
    # not cross.
    through_vertical = up == 2 and down == 2
    through_horizontal = left == 2 and right == 2
    if up == 1:
        end = DOUBLE_ROWS[0] if through_horizontal and not down else centre_rows[1]
        fill(range(0, end + 1), SINGLE_COLUMNS)
    if down == 1:
        start = DOUBLE_ROWS[1] if through_horizontal and not up else centre_rows[0]
        fill(range(start, 8), SINGLE_COLUMNS)
    if left == 1:
        end = DOUBLE_COLUMNS[1] if through_vertical and not right else centre_columns[1]
        fill(SINGLE_ROWS, range(0, end + 1))
    if right == 1:
        start = DOUBLE_COLUMNS[2] if through_vertical and not left else centre_columns[0]
        fill(SINGLE_ROWS, range(start, 8))
    return [sum(0x80 >> c for c in range(8) if grid[r][c]) for r in range(8)]


def parse_drawing(text):
    rows = text.split()
    assert len(rows) == 8 and all(len(r) == 8 for r in rows), text
    return [sum(0x80 >> c for c, p in enumerate(r) if p == "#") for r in rows]


def cp437(code):
    if code < 0x20:
        return LOW[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp437")


def load_psf1(path):
    data = gzip.open(path).read()
    if data[:2] != b"\x36\x04":
        sys.exit(f"{path}: not a PSF1 font")
    mode, height = data[2], data[3]
    if height != 8:
        sys.exit(f"{path}: glyphs are {height} rows high, not 8")
    if not mode & 0x02:
        sys.exit(f"{path}: the font has no Unicode table")
    count = 512 if mode & 0x01 else 256
    glyphs = [data[4 + i * 8 : 4 + (i + 1) * 8] for i in range(count)]
    table = data[4 + count * 8 :]
    by_char = {}
    glyph = 0
    in_sequences = False
    for pos in range(0, len(table) - 1, 2):
        if glyph >= count:
            break
        (unit,) = struct.unpack_from("<H", table, pos)
        if unit == 0xFFFF:  # end of this glyph's entry
            glyph += 1
            in_sequences = False
        elif unit == 0xFFFE:  # combining sequences follow up to the end of the entry
            in_sequences = True
        elif not in_sequences:
            by_char.setdefault(chr(unit), glyph)
    return glyphs, by_char


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1])
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else root / "platform" / "font8x8.cpp"
    glyphs, by_char = load_psf1(source)

    def font_glyph(code):
        char = cp437(code)
        if char not in by_char:
            return None
        return list(glyphs[by_char[char]])

    rows = []
    for code in range(256):
        char = cp437(code)
        if code in OWN_GLYPHS:
            bits, origin = parse_drawing(OWN_GLYPHS[code]), "ours"
        elif code in BOX_ARMS:
            bits = box_glyph(*BOX_ARMS[code])
            if 2 in BOX_ARMS[code]:
                origin = "ours"
            else:
                # The rule must give the font's own single-line shapes.
                if bits != font_glyph(code):
                    sys.exit(f"box rule differs from the font at {code:#04x}")
                origin = f"U+{ord(char):04X}"
        elif code == 0:
            bits, origin = [0] * 8, "blank"
        else:
            bits = font_glyph(code)
            if bits is None:
                sys.exit(f"{source}: no glyph for {code:#04x} (U+{ord(char):04X})")
            origin = f"U+{ord(char):04X}"
        rows.append((code, bits, origin))

    lines = [
        "// Generated by generators/make_font.py; do not edit.",
        "//",
        "// The 8x8 glyphs of code page 437. Source: the console font",
        "// Uni2-VGA8.psf.gz of the Debian package console-setup-linux, whose",
        '// copyright file states "All console fonts are public domain by nature".',
        "// The glyphs marked \"ours\" are our own drawings: those the font lacks",
        "// (10h, 11h, 9Eh, A9h, ECh, EFh, F0h) and those it draws as other",
        "// characters (the solid triangles 1Eh and 1Fh, the Greek letters and the",
        "// element sign of E0h-EFh, the double-line box-drawing characters).",
        "#include \"platform/display.h\"",
        "",
        "namespace {",
        "constexpr std::array<std::array<std::uint8_t, 8>, 256> kFont = {{",
    ]
    for code, bits, origin in rows:
        values = ", ".join(f"0x{b:02X}" for b in bits)
        lines.append(f"    {{{{{values}}}}},  // {code:02X} {origin}")
    lines += [
        "}};",
        "}  // namespace",
        "",
        "const std::array<std::array<std::uint8_t, 8>, 256>& Font8x8() { return kFont; }",
        "",
    ]
    output.write_text("\n".join(lines))


if __name__ == "__main__":
    main()
