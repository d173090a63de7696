#!/usr/bin/env bash
# board_command.sh SOURCE_DIR
# Runs the README's `./tools/board` as it stands (on 127.0.0.1:8080 when
# that port is free, else on a free one), its data folder in a scratch
# XDG_DATA_HOME: the board answers /healthz, shows its page and the game's,
# takes the corpus's recordings, and stops on SIGTERM. Then
# `quandelmorix-board --reverify` replays what it stored with the same
# build: nothing may have changed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "tools/board: $*" >&2
  [[ -f $scratch/log ]] && tail -n 20 "$scratch/log" >&2
  exit 1
}

args=()
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  args=(--listen 127.0.0.1:0)  # someone else has 8080
fi
XDG_DATA_HOME=$scratch/data "$source_dir/tools/board" "${args[@]}" >"$scratch/out" 2>"$scratch/log" &
pid=$!
url=
for _ in $(seq 1 1200); do  # the first run builds the server and the page
  url=$(sed -n 's|^quandelmorix-board: listening on \(http://[^ ]*\)$|\1|p' "$scratch/out")
  [[ -n $url ]] && break
  kill -0 "$pid" 2>/dev/null || fail "ended before it listened"
  sleep 0.5
done
[[ -n $url ]] || fail "did not listen within 10 minutes"
[[ ${#args[@]} -gt 0 || $url == http://127.0.0.1:8080/ ]] || fail "listens on $url, not http://127.0.0.1:8080/"
db=$scratch/data/quandelmorix-board/board.db
[[ -f $db ]] || fail "no board.db in its data folder"

[[ $(curl -sS "${url}healthz") == ok* ]] || fail "/healthz does not answer ok"
curl -sSf "${url}board" | grep -q "</html>" || fail "/board is not its page"
curl -sSf "$url" | grep -qi "<html" || fail "/ is not the game's page"
for recording in "$source_dir"/tests/data/recordings/corpus/*.rec "$source_dir"/tests/data/recordings/demo.rec; do
  code=$(curl -sS -o "$scratch/answer" -w '%{http_code}' -H 'Content-Type: text/plain' \
    --data-binary "@$recording" "${url}api/v1/submissions?name=Board%20Test&source=test")
  [[ $code == 201 ]] || fail "$(basename "$recording"): $code $(cat "$scratch/answer")"
done
top=$(curl -sSf "${url}api/v1/boards/3?limit=1")
[[ $(jq -r '.rows[0].score' <<<"$top") == 436 ]] || fail "the board of difficulty 3 does not show demo.rec's 436: $top"

# The README's own curl lines, word for word but for the address where
# 8080 was taken: demo.rec again is the run stored before (200), and the
# week's board shows it.
readme=$(awk '
  /^### / { inside = ($0 == "### What the board proves, and how it is asked"); next }
  inside && /^```/ { if (block) exit; block = 1; next }
  inside && block { print }
' "$source_dir/README.md")
[[ $readme == *"curl"* ]] || fail "the README's board section shows no curl lines"
readme=${readme//http:\/\/127.0.0.1:8080\//$url}
(cd "$source_dir" && bash -c "set -euo pipefail; $readme") >"$scratch/readme" 2>&1 ||
  { cat "$scratch/readme" >&2; fail "the README's curl lines failed"; }
grep -q '"stored":false' "$scratch/readme" || { cat "$scratch/readme" >&2; fail "demo.rec again was not the run stored before"; }
grep -q '"name":"Board Test"' "$scratch/readme" || { cat "$scratch/readme" >&2; fail "the week's board does not show the first name"; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "SIGTERM ended it with status $status"

"$source_dir/build/board/board/quandelmorix-board" --db "$db" --reverify >"$scratch/reverify" 2>&1 ||
  { cat "$scratch/reverify" >&2; fail "--reverify found changes or failed"; }
grep -q "reverified 21 recordings: 0 changed" "$scratch/reverify" || { cat "$scratch/reverify" >&2; fail "--reverify did not replay all 21"; }
echo "tools/board: started, took the corpus, stopped cleanly; --reverify: 21 recordings, 0 changed"
