#!/usr/bin/env bash
# A throw-away PostgreSQL server for the results store's tests and benchmarks.
#   postgres_test_server.sh start STATE_DIR [SERVER_OPTION ...]
#   postgres_test_server.sh stop STATE_DIR
# start: a fresh cluster in a new folder under $TMPDIR, on a free port of 127.0.0.1 (and a socket
# in that folder only), trusting local connections; it writes the URI to STATE_DIR/uri and the
# cluster's folder to STATE_DIR/cluster. stop: stops that server at once and removes its folder.
# initdb refuses to run as root, so as root the cluster belongs to the user "nobody".
set -euo pipefail

command=${1:?start or stop}
state=${2:?state folder}
shift 2

bin=${DXQ_POSTGRES_BIN:-}
if [ -z "$bin" ]; then
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "no PostgreSQL server programs (initdb, pg_ctl) found; install the package postgresql" >&2
  exit 1
fi

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

stop_server() {
  [ -f "$state/cluster" ] || return 0
  local cluster
  cluster=$(cat "$state/cluster")
  if [ -f "$cluster/data/postmaster.pid" ]; then
    local postmaster
    postmaster=$(head -n 1 "$cluster/data/postmaster.pid")
    # A test may have frozen the server (SIGSTOP) before it ended: it must run to stop.
    kill -CONT "$postmaster" 2>/dev/null || true
    pkill -CONT -P "$postmaster" 2>/dev/null || true
    if ! as_owner "$bin/pg_ctl" -D "$cluster/data" -m immediate -w -t 20 stop >/dev/null 2>&1; then
      kill -KILL "$postmaster" 2>/dev/null || true
    fi
  fi
  rm -rf "$cluster"
  rm -f "$state/cluster" "$state/uri"
  rmdir "$state" 2>/dev/null || true
}

start_server() {
  mkdir -p "$state"
  stop_server  # a server left by an earlier run that ended without its stop
  local cluster
  cluster=$(mktemp -d "${TMPDIR:-/tmp}/dxq-postgres.XXXXXX")
  echo "$cluster" >"$state/cluster"
  chmod 755 "$cluster"
  [ "$(id -u)" -eq 0 ] && chown nobody "$cluster"
  if ! as_owner "$bin/initdb" -D "$cluster/data" -U dxq -A trust -E UTF8 --locale=C --no-sync \
      >"$cluster/initdb.log" 2>&1; then
    cat "$cluster/initdb.log" >&2
    stop_server
    exit 1
  fi
  # A port that another server took in the meantime makes pg_ctl fail: the next one is tried.
  local attempt port
  for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    if as_owner "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 30 \
        -o "-p $port -k $cluster -c listen_addresses=127.0.0.1 $*" start >/dev/null 2>&1; then
      echo "postgresql://dxq@127.0.0.1:$port/postgres" >"$state/uri"
      return 0
    fi
  done
  echo "the PostgreSQL server did not start:" >&2
  tail -n 20 "$cluster/server.log" >&2 || true
  stop_server
  exit 1
}

case "$command" in
  start) start_server "$@" ;;
  stop) stop_server ;;
  *) echo "usage: $0 start|stop STATE_DIR [SERVER_OPTION ...]" >&2; exit 2 ;;
esac
