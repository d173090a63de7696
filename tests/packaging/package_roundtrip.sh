#!/usr/bin/env bash
# package_roundtrip.sh SOURCE_DIR
# Makes the Debian packages with tools/package and checks them. The game's:
# named quandelmorix_VERSION-REVISION_ARCH.deb after the latest entry of
# assets/changelog.Debian, holding exactly what `cmake --install` installs
# of the component `game` (the binary in games/, stripped; the man page
# gzip'd -9n) and the package's own changelog and lintian overrides,
# depending on the libraries the binary links, its AppStream and desktop
# entries valid, and lintian --pedantic finding no error, warning or info
# tag (pedantic ones are shown, but do not fail it). Where the board is
# built, the board's alike (quandelmorix-board_VERSION-REVISION_ARCH.deb,
# the component `board`, its server in bin/), depending on the game's
# package and on the libraries its server links, its systemd unit valid to
# systemd-analyze. Run as root with CI=true (as CI runs it), it also
# installs the packages with apt-get, plays the installed game headless
# once, starts the installed board and has it prove a recording, and
# removes them again, checking that none of their files is left behind.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

"$source_dir/tools/package" >"$scratch/debs" 2>"$scratch/package.log" || {
  cat "$scratch/package.log" >&2
  fail "tools/package failed"
}
deb=$(tail -n 1 "$scratch/debs")
[[ -f $deb ]] || fail "tools/package's last line is not the package: $deb"
# The board's package, on the line before, where the board is built.
board_deb=$(grep -v -x -F -- "$deb" "$scratch/debs" || true)
[[ -z $board_deb || ($board_deb == */quandelmorix-board_*.deb && -f $board_deb) ]] ||
  fail "tools/package's lines before the game's are not the board's package: $board_deb"
build=$(dirname "$deb")
version=$(sed -n 's/^project(quandelmorix VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
changelog=$source_dir/assets/changelog.Debian
revision=$(sed -n "1s/^quandelmorix (${version//./\\.}-\([0-9]*\)) .*/\1/p" "$changelog")
[[ -n $revision ]] || fail "the latest entry of assets/changelog.Debian is not for $version: $(head -n 1 "$changelog")"
# check_control DEB PACKAGE SECTION DEPENDENCY...: the package's name, its
# control file's, its version and section, and what it depends on (the
# libraries dpkg-shlibdeps finds, each a prefix of a package's name).
check_control() {
  local deb=$1 package=$2 section=$3 depends library
  shift 3
  [[ $(basename "$deb") == "${package}_${version}-${revision}_$(dpkg --print-architecture).deb" ]] ||
    fail "the package is named $(basename "$deb"), not ${package}_${version}-${revision}_ARCH.deb"
  [[ $(dpkg-deb -f "$deb" Package) == "$package" && $(dpkg-deb -f "$deb" Version) == "$version-$revision" ]] ||
    fail "the package's control file does not name $package $version-$revision"
  [[ $(dpkg-deb -f "$deb" Section) == "$section" ]] || fail "the package $package's section is not $section"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in "$@"; do
    [[ ", $depends" == *", $library"* ]] || fail "the package $package does not depend on $library: $depends"
  done
}
check_control "$deb" quandelmorix games libc6 libsdl2 libpng

# What a package holds against what `cmake --install` of its component puts
# into a prefix: the same files, but for the man page, which Debian keeps
# gzip'd, and the package's own changelog and lintian overrides.
# check_contents DEB PACKAGE COMPONENT writes the package's files, one a
# line under usr/, to $scratch/PACKAGE.packaged.
check_contents() {
  local deb=$1 package=$2 component=$3
  cmake --install "$build" --component "$component" --prefix "$scratch/prefix-$component" >/dev/null
  {
    (cd "$scratch/prefix-$component" && find . ! -type d | sed 's|^\./||' | tee "$scratch/$component.component-files" |
      sed 's|^\(share/man/man[0-9]/.*\.[0-9]\)$|\1.gz|')
    printf '%s\n' "share/doc/$package/changelog.Debian.gz" "share/lintian/overrides/$package"
  } | sort >"$scratch/$package.installed"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | sort >"$scratch/$package.packaged"
  diff -u "$scratch/$package.installed" "$scratch/$package.packaged" >&2 ||
    fail "the package $package does not hold what cmake --install installs of $component (- installed only, + packaged only)"
  grep -qx "share/doc/$package/copyright" "$scratch/$package.packaged" ||
    fail "there is no usr/share/doc/$package/copyright"
}
check_contents "$deb" quandelmorix game
cp "$scratch/quandelmorix.packaged" "$scratch/packaged"
# A game of section games: its binary in usr/games, none in usr/bin.
grep -qx games/quandelmorix "$scratch/packaged" || fail "the game is not in usr/games"
! grep -q '^bin/' "$scratch/packaged" || fail "the package installs into usr/bin"

# check_files DEB PACKAGE BINARY PAGE CHANGELOG OVERRIDES: the package's
# files as Debian's tools leave them, unpacked into $scratch/PACKAGE: its
# BINARY (under usr/) stripped, mode 755 and running, its man PAGE (under
# usr/, gzip'd) and its changelog gzip'd -9n from their sources in assets/,
# its lintian overrides those of assets/.
check_files() {
  local deb=$1 package=$2 binary=$3 page=$4 changelog=$5 overrides=$6 usr gzipped packed header
  dpkg-deb -x "$deb" "$scratch/$package"
  usr=$scratch/$package/usr
  if readelf -S "$usr/$binary" | grep -qE '\.symtab|\.comment'; then
    fail "usr/$binary is not stripped as dh_strip would (no .symtab, no .comment)"
  fi
  # Packed as Debian packs its files: gzip -9n, no file name (flag bit 3)
  # and no time (bytes 4 to 7) in the header, the most compression (byte 8).
  for gzipped in "$page.gz:assets/$(basename "$page")" "share/doc/$package/changelog.Debian.gz:assets/$changelog"; do
    packed=$usr/${gzipped%%:*}
    header=$(od -An -tx1 -N9 "$packed" | tr -d ' \n')
    [[ ${header:0:6} == 1f8b08 && $((16#${header:6:2} & 8)) == 0 && ${header:8:8} == 00000000 && ${header:16:2} == 02 ]] ||
      fail "${gzipped%%:*} is not gzip'd with -9n: header $header"
    gzip -dc "$packed" | cmp -s - "$source_dir/${gzipped#*:}" || fail "${gzipped%%:*} is not ${gzipped#*:}"
  done
  cmp -s "$usr/share/lintian/overrides/$package" "$source_dir/assets/$overrides" ||
    fail "usr/share/lintian/overrides/$package is not assets/$overrides"
  [[ $(stat -c %a "$usr/$binary") == 755 ]] || fail "usr/$binary is not mode 755"
  [[ $("$usr/$binary" --version) == "$package $version" ]] || fail "the packaged usr/$binary does not run"
}
check_files "$deb" quandelmorix games/quandelmorix share/man/man6/quandelmorix.6 changelog.Debian \
  quandelmorix.lintian-overrides
usr=$scratch/quandelmorix/usr

# The entries a software centre and a menu read.
metainfo=("$usr"/share/metainfo/*.metainfo.xml)
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || fail "there is not one AppStream file in usr/share/metainfo"
appstreamcli validate --no-net "${metainfo[0]}" >"$scratch/validate.log" 2>&1 || {
  cat "$scratch/validate.log" >&2
  fail "appstreamcli refuses ${metainfo[0]##*/}"
}
id=$(basename "${metainfo[0]}" .metainfo.xml)
grep -qF "<id>$id</id>" "${metainfo[0]}" || fail "the AppStream file's id is not its name, $id"
grep -qF "<release version=\"$version\"" "${metainfo[0]}" || fail "the AppStream release is not $version"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[0]}")
desktop=$usr/share/applications/$launchable
[[ -n $launchable && -f $desktop ]] || fail "the AppStream file launches '$launchable', which is not installed"
desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate refuses $launchable"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f $usr/share/icons/hicolor/48x48/apps/$icon.png ]] || fail "the desktop entry's icon $icon is not installed"
grep -qF "<icon type=\"stock\">$icon</icon>" "${metainfo[0]}" || fail "the AppStream file does not name the icon $icon"
# Lintian, as Debian checks its packages: an error, warning or info tag
# fails the package (the info tags hold the hardening: bindnow, fortify,
# stack protector); pedantic ones are shown and do not, being matters of
# taste. Overridden tags (usr/share/lintian/overrides) count for nothing.
command -v lintian >/dev/null || fail "lintian is not installed (tools/lib.sh's TEST_PACKAGES has it)"
check_lintian() {
  local status=0
  lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning,info "$1" >"$scratch/lintian.log" 2>&1 ||
    status=$?
  grep -v '^running with root privileges' "$scratch/lintian.log" >&2 || true
  case $status in
    0) ;;
    2) fail "lintian finds errors, warnings or info tags in the package $(basename "$1") (above)" ;;
    *) fail "lintian could not check the package $(basename "$1") (status $status)" ;;
  esac
}
check_lintian "$deb"

# The board's package: a server, in usr/bin, none in usr/games; on the
# game's package of this very version for the title picture its replays
# are given, and on the libraries its server links.
unit=lib/systemd/system/quandelmorix-board.service
if [[ -n $board_deb ]]; then
  check_control "$board_deb" quandelmorix-board net "quandelmorix (= $version-$revision)" \
    libc6 libmicrohttpd12 libpq5 libsqlite3-0 libseccomp2 zlib1g
  check_contents "$board_deb" quandelmorix-board board
  grep -qx bin/quandelmorix-board "$scratch/quandelmorix-board.packaged" || fail "the board is not in usr/bin"
  ! grep -q '^games/' "$scratch/quandelmorix-board.packaged" || fail "the board's package installs into usr/games"
  grep -qx "$unit" "$scratch/quandelmorix-board.packaged" || fail "the board's package has no usr/$unit"
  check_files "$board_deb" quandelmorix-board bin/quandelmorix-board share/man/man1/quandelmorix-board.1 \
    quandelmorix-board.changelog.Debian quandelmorix-board.lintian-overrides
  board_usr=$scratch/quandelmorix-board/usr
  cmp -s "$board_usr/$unit" "$source_dir/assets/quandelmorix-board.service" ||
    fail "usr/$unit is not assets/quandelmorix-board.service"
  # The unit as systemd reads it, with the packaged binary where it will
  # be installed (systemd-analyze checks that ExecStart's program runs);
  # it says nothing of a unit it takes whole. The man page is checked once
  # installed.
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (the package systemd has it)"
  mkdir "$scratch/unit"
  sed "s|^ExecStart=/usr/bin/quandelmorix-board |ExecStart=$board_usr/bin/quandelmorix-board |" \
    "$board_usr/$unit" >"$scratch/unit/quandelmorix-board.service"
  grep -q "^ExecStart=$board_usr/bin/quandelmorix-board " "$scratch/unit/quandelmorix-board.service" ||
    fail "the unit's ExecStart is not /usr/bin/quandelmorix-board"
  systemd-analyze verify --man=no "$scratch/unit/quandelmorix-board.service" >"$scratch/verify.log" 2>&1 || true
  [[ ! -s $scratch/verify.log ]] || {
    cat "$scratch/verify.log" >&2
    fail "systemd-analyze verify finds fault with usr/$unit (above)"
  }
  check_lintian "$board_deb"
else
  echo "package: the board is not built here (QX_BOARD=OFF, or its libraries are not installed); only the game's package is checked"
fi
# Nothing `cmake --install` installs is left out of every package.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||') | sort >"$scratch/installed"
sort -u "$scratch"/*.component-files | diff -u "$scratch/installed" - >&2 ||
  fail "cmake --install installs files that no package's component holds (- in none)"

if [[ $(id -u) -ne 0 || ${CI:-} != true ]]; then
  echo "package: $deb${board_deb:+ and $board_deb} checked; installing them is left to CI (root with CI=true)"
  exit 0
fi
for package in quandelmorix quandelmorix-board; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "$package is installed already; the round trip would replace and then remove it"
  fi
done
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log" >&2
  fail "apt-get cannot install $deb"
}
removed=false
board_removed=true
remove() {
  [[ $board_removed == true ]] || dpkg --purge quandelmorix-board >/dev/null 2>&1 || true
  [[ $removed == true ]] || dpkg -r quandelmorix >/dev/null 2>&1 || true
}
trap 'remove; rm -rf "$scratch"' EXIT

# The installed game, found on a player's PATH (which has /usr/games, as
# login.defs gives it; root's has not), plays to its menu headless.
player_path=$(sed -n 's/^ENV_PATH[[:space:]]*PATH=//p' /etc/login.defs 2>/dev/null)
player_path=${player_path:-/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games}
found=$(PATH=$player_path command -v quandelmorix) || true
[[ $found == /usr/games/quandelmorix ]] || fail "the installed quandelmorix is not the one on PATH ($player_path): $found"
[[ $(PATH=$player_path quandelmorix --version) == "quandelmorix $version" ]] ||
  fail "the installed game is not version $version"
mkdir -p "$scratch/home" "$scratch/game"
cp /usr/share/quandelmorix/Tazels.efx "$scratch/game/"
printf 'wait 1\nkey space\nwait 2.5\ntext menu.txt\n' >"$scratch/menu.script"
(cd "$scratch" && HOME=$scratch/home XDG_DATA_HOME= PATH=$player_path quandelmorix --headless --script menu.script --dir game) >&2 ||
  fail "the installed game does not run headless"
grep -qF "1. Play the game!" "$scratch/menu.txt" || fail "the installed game did not reach its menu"

# left_behind LIST PATH...: those of a removed package's files (LIST, one
# a line under usr/) and of the PATHs that still stand.
left_behind() {
  local list=$1 file path left=()
  shift
  while read -r file; do
    [[ -e /usr/$file || -L /usr/$file ]] && left+=("/usr/$file")
  done <"$list"
  for path in "$@"; do
    [[ -e $path || -L $path ]] && left+=("$path")
  done
  echo "${left[*]}"
}

# The installed board: on root's PATH, its unit valid with its man page
# installed, and a real start from /usr/bin, where it finds the game's
# title picture in /usr/share/quandelmorix (board_start.sh).
if [[ -n $board_deb ]]; then
  board_removed=false
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$board_deb" >"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log" >&2
    fail "apt-get cannot install $board_deb"
  }
  [[ $(command -v quandelmorix-board) == /usr/bin/quandelmorix-board ]] ||
    fail "the installed quandelmorix-board is not /usr/bin/quandelmorix-board on PATH: $(command -v quandelmorix-board)"
  [[ $(quandelmorix-board --version) == "quandelmorix-board $version" ]] ||
    fail "the installed board does not run as version $version"
  man=--man=no
  if command -v man >/dev/null; then
    man -w quandelmorix-board >/dev/null || fail "man does not find the installed quandelmorix-board(1)"
    man=--man=yes
  fi
  systemd-analyze verify "$man" "/usr/$unit" >"$scratch/verify.log" 2>&1 || true
  [[ ! -s $scratch/verify.log ]] || {
    cat "$scratch/verify.log" >&2
    fail "systemd-analyze verify finds fault with the installed /usr/$unit (above)"
  }
  "$source_dir/tests/packaging/board_start.sh" /usr/bin/quandelmorix-board "$source_dir" ||
    fail "the installed board does not start, answer and end as it should (above)"

  # Purged, as an administrator takes a server off: its files are gone,
  # and so is what its maintainer scripts noted of its unit.
  dpkg --purge quandelmorix-board >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    fail "dpkg --purge quandelmorix-board failed"
  }
  board_removed=true
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' quandelmorix-board 2>/dev/null || true)
  [[ -z ${status// /} || $status == un* ]] || fail "after dpkg --purge the board's status is '$status'"
  state=/var/lib/systemd/deb-systemd-helper-enabled
  left=$(left_behind "$scratch/quandelmorix-board.packaged" /usr/share/doc/quandelmorix-board \
    "$state/quandelmorix-board.service.dsh-also" "$state/multi-user.target.wants/quandelmorix-board.service")
  [[ -z $left ]] || fail "dpkg --purge quandelmorix-board left behind: $left"
fi

dpkg -r quandelmorix >"$scratch/dpkg.log" 2>&1 || {
  cat "$scratch/dpkg.log" >&2
  fail "dpkg -r quandelmorix failed"
}
removed=true
status=$(dpkg-query -W -f='${db:Status-Abbrev}' quandelmorix 2>/dev/null || true)
[[ -z ${status// /} || $status == un* ]] || fail "after dpkg -r the package's status is '$status'"
left=$(left_behind "$scratch/packaged" /usr/share/quandelmorix /usr/share/doc/quandelmorix)
[[ -z $left ]] || fail "dpkg -r left behind: $left"
echo "package: $deb checked, installed, played headless and removed cleanly"
if [[ -n $board_deb ]]; then
  echo "package: $board_deb checked, installed, started, proved a recording and purged cleanly"
fi
