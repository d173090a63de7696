#!/usr/bin/env bash
# package_roundtrip.sh SOURCE_DIR
# Makes the Debian package with tools/package and checks it: named
# quandelmorix_VERSION-REVISION_ARCH.deb after the latest entry of
# assets/changelog.Debian, holding exactly what `cmake --install` installs
# (the binary in games/, stripped; the man page gzip'd -9n) and the
# package's own changelog and lintian overrides, depending on the libraries
# the binary links, its AppStream and desktop entries valid, and lintian
# --pedantic finding no error, warning or info tag (pedantic ones are
# shown, but do not fail it). Run as root with CI=true (as CI runs it), it
# also installs the package with apt-get, plays the installed game headless
# once and removes it again, checking that none of its files is left behind.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

deb=$("$source_dir/tools/package" 2>"$scratch/package.log" | tail -n 1) || {
  cat "$scratch/package.log" >&2
  fail "tools/package failed"
}
[[ -f $deb ]] || fail "tools/package's last line is not the package: $deb"
build=$(dirname "$deb")
version=$(sed -n 's/^project(quandelmorix VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
changelog=$source_dir/assets/changelog.Debian
revision=$(sed -n "1s/^quandelmorix (${version//./\\.}-\([0-9]*\)) .*/\1/p" "$changelog")
[[ -n $revision ]] || fail "the latest entry of assets/changelog.Debian is not for $version: $(head -n 1 "$changelog")"
[[ $(basename "$deb") == "quandelmorix_${version}-${revision}_$(dpkg --print-architecture).deb" ]] ||
  fail "the package is named $(basename "$deb"), not quandelmorix_${version}-${revision}_ARCH.deb"
[[ $(dpkg-deb -f "$deb" Package) == quandelmorix && $(dpkg-deb -f "$deb" Version) == "$version-$revision" ]] ||
  fail "the package's control file does not name quandelmorix $version-$revision"
[[ $(dpkg-deb -f "$deb" Section) == games ]] || fail "the package's section is not games"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsdl2 libpng; do
  [[ $depends == *"$library"* ]] || fail "the package does not depend on $library (dpkg-shlibdeps): $depends"
done

# What the package holds against what `cmake --install` puts into a prefix:
# the same files, but for the man page, which Debian keeps gzip'd, and the
# package's own changelog and lintian overrides.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
{
  (cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||; s|^\(share/man/man[0-9]/.*\.[0-9]\)$|\1.gz|')
  printf '%s\n' share/doc/quandelmorix/changelog.Debian.gz share/lintian/overrides/quandelmorix
} | sort >"$scratch/installed"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | sort >"$scratch/packaged"
diff -u "$scratch/installed" "$scratch/packaged" >&2 ||
  fail "the package does not hold what cmake --install installs (- installed only, + packaged only)"
grep -qx share/doc/quandelmorix/copyright "$scratch/packaged" || fail "there is no usr/share/doc/quandelmorix/copyright"
# A game of section games: its binary in usr/games, none in usr/bin.
grep -qx games/quandelmorix "$scratch/packaged" || fail "the game is not in usr/games"
! grep -q '^bin/' "$scratch/packaged" || fail "the package installs into usr/bin"

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
game=$usr/games/quandelmorix
if readelf -S "$game" | grep -qE '\.symtab|\.comment'; then
  fail "usr/games/quandelmorix is not stripped as dh_strip would (no .symtab, no .comment)"
fi
# Packed as Debian packs its files: gzip -9n, no file name (flag bit 3)
# and no time (bytes 4 to 7) in the header, the most compression (byte 8).
for gzipped in "share/man/man6/quandelmorix.6.gz:assets/quandelmorix.6" \
  "share/doc/quandelmorix/changelog.Debian.gz:assets/changelog.Debian"; do
  packed=$usr/${gzipped%%:*}
  header=$(od -An -tx1 -N9 "$packed" | tr -d ' \n')
  [[ ${header:0:6} == 1f8b08 && $((16#${header:6:2} & 8)) == 0 && ${header:8:8} == 00000000 && ${header:16:2} == 02 ]] ||
    fail "${gzipped%%:*} is not gzip'd with -9n: header $header"
  gzip -dc "$packed" | cmp -s - "$source_dir/${gzipped#*:}" || fail "${gzipped%%:*} is not ${gzipped#*:}"
done
cmp -s "$usr/share/lintian/overrides/quandelmorix" "$source_dir/assets/quandelmorix.lintian-overrides" ||
  fail "usr/share/lintian/overrides/quandelmorix is not assets/quandelmorix.lintian-overrides"
[[ $(stat -c %a "$game") == 755 ]] || fail "usr/games/quandelmorix is not mode 755"
[[ $("$game" --version) == "quandelmorix $version" ]] || fail "the packaged usr/games/quandelmorix does not run"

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
lintian_status=0
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning,info "$deb" >"$scratch/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" >&2 || true
case $lintian_status in
  0) ;;
  2) fail "lintian finds errors, warnings or info tags in the package (above)" ;;
  *) fail "lintian could not check the package (status $lintian_status)" ;;
esac

if [[ $(id -u) -ne 0 || ${CI:-} != true ]]; then
  echo "package: $deb checked; installing it is left to CI (root with CI=true)"
  exit 0
fi
if dpkg-query -W -f='${Status}' quandelmorix 2>/dev/null | grep -q "ok installed"; then
  fail "quandelmorix is installed already; the round trip would replace and then remove it"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log" >&2
  fail "apt-get cannot install $deb"
}
removed=false
remove() { [[ $removed == true ]] || dpkg -r quandelmorix >/dev/null 2>&1 || true; }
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

dpkg -r quandelmorix >"$scratch/dpkg.log" 2>&1 || {
  cat "$scratch/dpkg.log" >&2
  fail "dpkg -r quandelmorix failed"
}
removed=true
status=$(dpkg-query -W -f='${db:Status-Abbrev}' quandelmorix 2>/dev/null || true)
[[ -z ${status// /} || $status == un* ]] || fail "after dpkg -r the package's status is '$status'"
left=()
while read -r file; do
  [[ -e /usr/$file || -L /usr/$file ]] && left+=("/usr/$file")
done <"$scratch/packaged"
for dir in /usr/share/quandelmorix /usr/share/doc/quandelmorix; do
  [[ -e $dir ]] && left+=("$dir")
done
((${#left[@]} == 0)) || fail "dpkg -r left behind: ${left[*]}"
echo "package: $deb checked, installed, played headless and removed cleanly"
