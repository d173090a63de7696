#!/usr/bin/env bash
# postgres_cluster.sh start DIR | stop DIR
# A PostgreSQL cluster of the tests' own: made in a fresh folder under /tmp
# (short, for the socket's path), reachable only on a unix socket there,
# trusting its one user `qx`, with a database `board`. `start` writes the
# URI into DIR/url and remembers the folder in DIR/cluster; `stop` stops
# the server and removes that folder. As root the server runs as the
# `postgres` user, which PostgreSQL insists on. Without PostgreSQL
# installed it writes no url and succeeds: the tests then skip, unless
# they are told to require it.
set -euo pipefail
usage() {
  echo "usage: postgres_cluster.sh start DIR | stop DIR" >&2
  exit 2
}
[[ $# -eq 2 ]] || usage
action=$1
dir=$2

bin=
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do
  [[ -x $candidate/initdb && -x $candidate/pg_ctl ]] && bin=$candidate
done

# As the server's own user: root may not run it.
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  [[ -f $dir/cluster ]] || return 0
  local folder
  folder=$(cat "$dir/cluster")
  # Only a folder this script made.
  if [[ $folder =~ ^/tmp/qxpg\.[A-Za-z0-9]{6}$ && -d $folder ]]; then
    if [[ -n $bin && -f $folder/data/postmaster.pid ]]; then
      as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf -- "$folder"
  fi
  rm -f -- "$dir/cluster" "$dir/url"
}

case $action in
  stop)
    stop_cluster
    ;;
  start)
    mkdir -p -- "$dir"
    stop_cluster  # one a killed run left behind
    if [[ -z $bin ]]; then
      echo "postgres_cluster.sh: PostgreSQL is not installed; its tests will skip" >&2
      exit 0
    fi
    folder=$(mktemp -d /tmp/qxpg.XXXXXX)
    echo "$folder" >"$dir/cluster"
    if [[ $(id -u) -eq 0 ]]; then
      chown postgres: "$folder"
    fi
    if ! as_server "$bin/initdb" -D "$folder/data" --auth=trust -U qx -E UTF8 --no-locale >"$folder/initdb.log" 2>&1; then
      cat "$folder/initdb.log" >&2
      stop_cluster
      exit 1
    fi
    # No TCP; many tests at once, each with pools of connections.
    cat >>"$folder/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$folder'
max_connections = 300
EOF
    if ! as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start >/dev/null; then
      cat "$folder/server.log" >&2 || true
      stop_cluster
      exit 1
    fi
    ready=
    for _ in $(seq 1 120); do
      if "$bin/pg_isready" -q -h "$folder" -U qx -d postgres; then
        ready=yes
        break
      fi
      sleep 0.5
    done
    if [[ -z $ready ]] || ! "$bin/createdb" -h "$folder" -U qx board; then
      echo "postgres_cluster.sh: the server in $folder does not take connections" >&2
      cat "$folder/server.log" >&2 || true
      stop_cluster
      exit 1
    fi
    echo "postgresql:///board?host=$folder&user=qx" >"$dir/url"
    ;;
  *)
    usage
    ;;
esac
