#!/usr/bin/env bash
# readme_install.sh SOURCE_DIR
# Builds and installs the game exactly as the README's "Installing" section
# says, word for word, with only the prefix pointed at a scratch directory,
# then checks what was installed (the board's server too, where the build
# has it). A player's build must not even warn, so
# any compiler warning in that build fails the check too.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
prefix=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$prefix" "$log"' EXIT
fail() {
  echo "README install: $*" >&2
  exit 1
}

# The shell lines of the first fenced block after "## Installing".
mapfile -t lines < <(awk '
  /^## / { inside = ($0 == "## Installing") ; next }
  inside && /^```/ { if (block) exit; block = 1; next }
  inside && block { print }
' "$source_dir/README.md")
((${#lines[@]} >= 3)) || fail "the README's Installing section has no commands"

installs=0
cd "$source_dir"
rm -rf build/install  # a fresh build, as on a new machine
for line in "${lines[@]}"; do
  command=${line%%#*}  # the comment after the command is the reader's
  [[ -n ${command// /} ]] || continue
  if [[ $command == *"cmake --install"* ]]; then
    [[ $command == *"--prefix ~/.local"* ]] || fail "the install line no longer installs into ~/.local: $line"
    command=${command/--prefix ~\/.local/--prefix $prefix}
    installs=$((installs + 1))
  fi
  echo "+ $command"
  bash -c "set -euo pipefail; $command" >>"$log" 2>&1 || { cat "$log" >&2; fail "this line failed: $line"; }
done
((installs == 1)) || fail "expected one cmake --install line, found $installs"
if grep -n -E '(^|[^a-z])warning:' "$log" >&2; then
  fail "the build warns (a player's compiler would show these)"
fi

# The board's server, which the same lines build where its libraries are
# installed, is installed beside the game.
programs=(quandelmorix)
if [[ -e build/install/board/quandelmorix-board ]]; then
  [[ -e $prefix/bin/quandelmorix-board ]] || fail "the build has the board's server, but bin/quandelmorix-board is not installed"
  programs+=(quandelmorix-board)
fi
# --strip: the installed programs carry no symbol table.
for program in "${programs[@]}"; do
  if command -v readelf >/dev/null && readelf -S "$prefix/bin/$program" | grep -q '\.symtab'; then
    fail "bin/$program is not stripped"
  fi
done
"$source_dir/tests/packaging/install_test.sh" --installed "$prefix" "$source_dir"
echo "README install: built, installed into a scratch prefix and checked"
