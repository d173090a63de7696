#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR
# install_test.sh --installed PREFIX SOURCE_DIR
# Installs the build into a scratch prefix (or takes a prefix already
# installed into) and checks what a desktop and a player find there: the
# program, its title picture, the desktop entry, the icons and the man page.
set -euo pipefail
fail() {
  echo "install: $*" >&2
  exit 1
}
if [[ $1 == --installed ]]; then
  prefix=$2
  source_dir=$3
else
  build=$1
  source_dir=$2
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

for file in bin/quandelmorix share/quandelmorix/Tazels.efx share/applications/quandelmorix.desktop \
  share/man/man6/quandelmorix.6 share/icons/hicolor/48x48/apps/quandelmorix.png; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
[[ -x $prefix/bin/quandelmorix ]] || fail "bin/quandelmorix is not executable"
[[ ! -e $prefix/bin/Tazels.efx ]] || fail "the title picture is installed into bin/ too"
cmp -s "$source_dir/assets/Tazels.efx" "$prefix/share/quandelmorix/Tazels.efx" ||
  fail "share/quandelmorix/Tazels.efx is not assets/Tazels.efx"
help=$("$prefix/bin/quandelmorix" --help) || fail "the installed program does not run"

# The desktop entry: the keys a menu needs.
desktop=$prefix/share/applications/quandelmorix.desktop
[[ $(head -n 1 "$desktop") == "[Desktop Entry]" ]] || fail "the desktop entry does not start with [Desktop Entry]"
for key in Type=Application "Name=Quandelmorix!" Exec=quandelmorix Icon=quandelmorix \
  "Categories=Game;ArcadeGame;" Terminal=false; do
  grep -qxF -- "$key" "$desktop" || fail "the desktop entry lacks $key"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
fi

# The AppStream entry a software centre reads.
metainfo=$prefix/share/metainfo/io.github.quandelmorix.Quandelmorix.metainfo.xml
[[ -f $metainfo ]] || fail "the AppStream entry is not installed"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refuses the AppStream entry"
fi

# The man page: a title line, and every option --help names (the page
# writes a hyphen as \-). check_page PAGE TITLE HELP LEAST sets `plain`
# to the page with plain hyphens and `options` to those --help names.
check_page() {
  local page=$1 title=$2 help=$3 least=$4 option
  grep -q "^\\.TH $title " "$page" || fail "the man page has no .TH ${title//\\/} line"
  plain=$(sed 's/\\-/-/g' "$page")
  options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
  (($(wc -l <<<"$options") >= least)) || fail "--help names too few options: $options"
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$plain" || fail "the man page does not document $option"
  done
  if command -v groff >/dev/null; then
    warnings=$(groff -man -z -ww "$page" 2>&1)
    [[ -z $warnings ]] || fail "groff warns about the man page: $warnings"
  fi
}
check_page "$prefix/share/man/man6/quandelmorix.6" "QUANDELMORIX 6" "$help" 10
# The keys: every key and key name --help lists for the game and the
# script, the man page lists too.
for term in "code:" "scan:" "Alt+Enter" "Print Screen" "F12" "Ctrl+C" "Backspace" "quandelmorix/settings"; do
  grep -qF -- "$term" <<<"$help" || fail "--help does not list $term"
  grep -qF -- "$term" <<<"$plain" || fail "the man page does not list $term"
done

# The icons: square RGBA PNGs of the size their directory names, in every
# size the build makes, opaque in the middle with transparent corners.
count=0
for icon in "$prefix"/share/icons/hicolor/*/apps/quandelmorix.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  header=$(od -An -tx1 -N26 "$icon" | tr -d ' \n')
  [[ ${header:0:16} == 89504e470d0a1a0a && ${header:24:8} == 49484452 ]] || fail "$icon is not a PNG"
  width=$((16#${header:32:8})) height=$((16#${header:40:8}))
  [[ ${width}x$height == "$size" ]] || fail "$icon is ${width}x$height, not $size"
  [[ ${header:48:4} == 0806 ]] || fail "$icon is not 8-bit RGBA"
  if command -v python3 >/dev/null; then
    python3 - "$icon" "$width" <<'PY' || fail "$icon does not decode"
import struct, sys, zlib
data, n = open(sys.argv[1], "rb").read(), int(sys.argv[2])
pos, idat, chunks = 8, b"", []
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) == crc, kind
    chunks.append(kind)
    idat += body if kind == b"IDAT" else b""
    pos += 12 + length
assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND"
raw = zlib.decompress(idat)
stride = 4 * n
assert len(raw) == n * (1 + stride)
rows, prior = [], bytearray(stride)
for y in range(n):
    kind, line = raw[y * (1 + stride)], bytearray(raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
    for i in range(stride):
        a, b = line[i - 4] if i >= 4 else 0, prior[i]
        c = prior[i - 4] if i >= 4 else 0
        p = a + b - c
        nearest = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
        line[i] = (line[i] + [0, a, b, (a + b) // 2, nearest][kind]) & 255
    rows.append(line)
    prior = line
middle = rows[n // 2]
assert rows[0][3] == rows[0][-1] == rows[-1][3] == rows[-1][-1] == 0, "the corners are not transparent"
assert set(middle[4 * (n // 8) + 3:stride - 4 * (n // 8):4]) == {255}, "the picture is not opaque"
assert any(middle[i] for i in range(stride) if i % 4 != 3), "the picture is black"
PY
  fi
  count=$((count + 1))
done
((count == 7)) || fail "$count icon sizes are installed, not the 7 of 16 to 256"

# The board's server, where the build has it: in bin/ also where the
# game's would go into games/, its man page documenting every option its
# --help names and no other, its systemd unit and copyright, and a real
# start from the prefix, where it finds the game's title picture in
# share/quandelmorix (board_start.sh).
board=$prefix/bin/quandelmorix-board
if [[ -n ${build:-} && -e $build/board/quandelmorix-board && ! -e $board ]]; then
  fail "the build has the board's server, but bin/quandelmorix-board is not installed"
fi
if [[ -e $board ]]; then
  for file in share/man/man1/quandelmorix-board.1 lib/systemd/system/quandelmorix-board.service \
    share/doc/quandelmorix-board/copyright; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
  done
  [[ -x $board ]] || fail "bin/quandelmorix-board is not executable"
  help=$("$board" --help) || fail "the installed board does not run"
  page=$prefix/share/man/man1/quandelmorix-board.1
  check_page "$page" 'QUANDELMORIX\\-BOARD 1' "$help" 20
  # The page's options (each heads an entry, .TP and then .B or .BI) are
  # those of --help, none it has not.
  documented=$(grep -A1 '^\.TP' "$page" | sed -n 's/^\.BI\{0,1\} \(\\-\\-[a-z\\-]*\).*/\1/p' | sed 's/\\-/-/g' | sort -u)
  extra=$(comm -23 <(echo "$documented") <(echo "$options"))
  [[ -z $extra ]] || fail "the board's man page documents options --help does not name: $extra"
  cmp -s "$source_dir/assets/quandelmorix-board.service" "$prefix/lib/systemd/system/quandelmorix-board.service" ||
    fail "lib/systemd/system/quandelmorix-board.service is not assets/quandelmorix-board.service"
  "$source_dir/tests/packaging/board_start.sh" "$board" "$source_dir" ||
    fail "the installed board does not start, answer and end as it should (above)"
fi
