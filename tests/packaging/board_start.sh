#!/usr/bin/env bash
# board_start.sh BINARY SOURCE_DIR
# Starts an installed board's server as a person would, on a free port with
# a SQLite file of its own (in a scratch folder, removed afterwards), and
# checks it from outside: its one listening line, /healthz answering ok, the
# demo recording proven (436 at difficulty 3, which needs the installed
# title picture the server finds from its own place), and a clean end
# (status 0) at SIGTERM. The package's round trip and the install's test
# both run it.
set -euo pipefail
binary=$1
source_dir=$2
scratch=$(mktemp -d)
pid=
trap '[[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() {
  echo "board: $*" >&2
  [[ ! -s $scratch/board.log ]] || sed 's/^/board log: /' "$scratch/board.log" >&2
  exit 1
}
for tool in curl jq; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/lib.sh's TEST_PACKAGES has it)"
done

"$binary" --listen 127.0.0.1:0 --db "$scratch/board.db" >"$scratch/board.out" 2>"$scratch/board.log" &
pid=$!
for ((tenth = 0; tenth < 300; tenth++)); do
  (($(wc -l <"$scratch/board.out") >= 1)) && break  # its line, whole
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
listening=$(head -n 1 "$scratch/board.out")
port=$(sed -n 's|^quandelmorix-board: listening on http://127\.0\.0\.1:\([0-9][0-9]*\)/$|\1|p' <<<"$listening")
[[ -n $port ]] || fail "$binary did not say it listens within 30 s: '$listening'"

[[ $(curl -sS --max-time 10 "http://127.0.0.1:$port/healthz") == ok ]] || fail "$binary's /healthz does not answer ok"
status=$(curl -sS --max-time 30 -o "$scratch/answer.json" -w '%{http_code}' -H 'Content-Type: text/plain' \
  --data-binary "@$source_dir/tests/data/recordings/demo.rec" "http://127.0.0.1:$port/api/v1/submissions") || true
proven=$(jq -c '[.games[0].difficulty, .games[0].score]' "$scratch/answer.json" 2>/dev/null) || true
[[ $status == 201 && $proven == '[3,436]' ]] ||
  fail "$binary does not prove the demo recording: status $status, $(head -c 300 "$scratch/answer.json" 2>/dev/null)"

kill -TERM "$pid"
ended=0
wait "$pid" || ended=$?
pid=
((ended == 0)) || fail "$binary ended with status $ended at SIGTERM, not 0"
