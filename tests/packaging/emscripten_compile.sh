#!/usr/bin/env bash
# The game, the platform and the front ends' common code must also build
# with Debian's emscripten, whose C++ library is older than the native one:
# compile every such file with it.
# Exits 77 (skipped) where emscripten is not installed.
set -euo pipefail
top=$1
command -v em++ >/dev/null || { echo "em++ not found; skipped"; exit 77; }
status=0
# The screen files (through libpng) are the native front ends' only.
for f in "$top"/{platform,app,game,scores,textinput,image}/*.cpp "$top"/frontends/common/*/*.cpp; do
  [ -e "$f" ] || continue
  case $f in */screen_files/*) continue ;; esac
  em++ -std=c++20 -Wall -Wextra -Werror -I"$top" -fsyntax-only "$f" || { echo "FAILED: $f"; status=1; }
done
exit $status
