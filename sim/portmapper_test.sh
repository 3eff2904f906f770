#!/bin/sh
# dxq-sim's portmapper as libtirpc's own clients see it: rpcinfo (from rpcbind) and tirpc_probe, a
# small C program built against libtirpc. Both instruments' hosts are asked (127.0.0.1, 127.0.0.2).
#
#   portmapper_test.sh direct DXQ_SIM TIRPC_PROBE
#     The portmapper on a free port beside whatever owns port 111 here. libtirpc's lookups always
#     ask port 111, so this runs what can be pointed at another port: tirpc_probe with explicit
#     rpcbind clients, and `rpcinfo -a UADDR -T tcp|udp`, which pings at a universal address.
#   portmapper_test.sh namespace DXQ_SIM TIRPC_PROBE [LXI_QUERY]
#     The portmapper on port 111 of a private network namespace (unshare -rn), where the machine's
#     own rpcbind, if any, is out of sight: `rpcinfo -p`, `rpcinfo HOST`, `rpcinfo -T tcp|udp`,
#     `rpcinfo -l`, tirpc_probe through rpcb_getaddr and clnt_create, and with LXI_QUERY one
#     "*IDN?" through liblxi linked with libtirpc.
# Exit 77 (skipped) when rpcinfo is missing or no namespace can be made; never a silent pass.
mode=$1
program=$2
probe=$3
lxi_query=$4
core_program=395183
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

command -v rpcinfo >/dev/null 2>&1 || { echo "SKIPPED: rpcinfo (Debian rpcbind) is not installed"; exit 77; }

# start_bench [OPTION ...]: starts dxq-sim and waits for both ready lines; 1 when it ended instead.
start_bench() {
  # The files exist before the first look, whichever of the two shells runs first.
  : >"$work/out"
  : >"$work/err"
  "$program" --preset dxq-3n "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  tries=0
  while [ "$(grep -c '^\(analyzer\|generator\) ' "$work/out")" -lt 2 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      pid=
      return 1
    fi
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || fail "no ready lines within 5 s: $(cat "$work/err")"
    sleep 0.1
  done
  analyzer_port=$(sed -n 's/^analyzer 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
  generator_port=$(sed -n 's/^generator 127\.0\.0\.2:\([0-9]*\)$/\1/p' "$work/out")
  [ -n "$analyzer_port" ] && [ -n "$generator_port" ] || fail "unexpected ready lines: $(cat "$work/out")"
  cat "$work/out"
}

stop_bench() {
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
}

# universal_address HOST PORT
universal_address() {
  echo "$1.$(($2 / 256)).$(($2 % 256))"
}

# expect_lines COUNT PATTERN FILE WHAT: exactly COUNT lines of FILE match PATTERN.
expect_lines() {
  found=$(grep -cE "$2" "$3")
  [ "$found" -eq "$1" ] || fail "$4: $found lines match \"$2\", expected $1:
$(cat "$3")"
}

# rpcinfo_ok NAME ARGUMENT ...: runs rpcinfo, which must succeed; its output in $work/NAME.
rpcinfo_ok() {
  name=$1
  shift
  timeout 20 rpcinfo "$@" >"$work/$name" 2>&1 || fail "rpcinfo $*: $(cat "$work/$name")"
  echo "rpcinfo $*:"
  sed 's/^/  /' "$work/$name"
}

run_direct() {
  # A port the system calls free, for both hosts and both transports; taken by another in the
  # meantime, the bench says so and we try the next.
  for attempt in 1 2 3 4 5; do
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if start_bench --portmapper-port "$port"; then break; fi
    grep -q 'cannot serve the portmapper' "$work/err" || fail "dxq-sim ended: $(cat "$work/err")"
    [ "$attempt" -lt 5 ] || fail "no free portmapper port in 5 tries: $(cat "$work/err")"
  done
  for host in 127.0.0.1 127.0.0.2; do
    core_port=$analyzer_port
    [ "$host" = 127.0.0.2 ] && core_port=$generator_port
    portmapper=$(universal_address "$host" "$port")
    # Without a version rpcinfo learns the versions from PROG_MISMATCH, then pings each.
    for transport in tcp udp; do
      rpcinfo_ok "ping_$transport" -a "$portmapper" -T "$transport" 100000
      expect_lines 3 '^program 100000 version [234] ready and waiting$' "$work/ping_$transport" \
        "portmapper over $transport at $host"
    done
    rpcinfo_ok core -a "$(universal_address "$host" "$core_port")" -T tcp "$core_program" 1
    expect_lines 1 "^program $core_program version 1 ready and waiting\$" "$work/core" "core channel at $host"
    echo "tirpc_probe direct $host $port $core_port:"
    timeout 30 "$probe" direct "$host" "$port" "$core_port" || fail "tirpc_probe at $host"
  done
  stop_bench
}

run_in_namespace() {
  ip link set lo up || { echo "SKIPPED: no loopback in the namespace"; exit 77; }
  start_bench --portmapper || fail "dxq-sim ended: $(cat "$work/err")"
  rpcinfo_ok portmap -p 127.0.0.1
  expect_lines 1 "^ *$core_program +1 +tcp +$analyzer_port( |\$)" "$work/portmap" "rpcinfo -p"
  expect_lines 6 '^ *100000 +[234] +(tcp|udp) +111 ' "$work/portmap" "rpcinfo -p"
  expect_lines 7 '^ *[0-9]+ +[0-9]+ +(tcp|udp) +[0-9]+' "$work/portmap" "rpcinfo -p"

  rpcinfo_ok rpcbind 127.0.0.2
  expect_lines 1 "^ *$core_program +1 +tcp +$(universal_address 127.0.0.2 "$generator_port") " "$work/rpcbind" \
    "rpcinfo 127.0.0.2"
  expect_lines 6 '^ *100000 +[234] +(tcp|udp) +127\.0\.0\.2\.0\.111 ' "$work/rpcbind" "rpcinfo 127.0.0.2"

  for host in 127.0.0.1 127.0.0.2; do
    rpcinfo_ok core -T tcp "$host" "$core_program" 1
    expect_lines 1 "^program $core_program version 1 ready and waiting\$" "$work/core" "core channel at $host"
    rpcinfo_ok portmapper_udp -T udp "$host" 100000
    expect_lines 3 '^program 100000 version [234] ready and waiting$' "$work/portmapper_udp" \
      "portmapper over udp at $host"
    # The core channel is offered over TCP only; over UDP the portmapper must say so.
    if timeout 20 rpcinfo -T udp "$host" "$core_program" 1 >"$work/no_udp" 2>&1; then
      fail "rpcinfo found the core channel over udp: $(cat "$work/no_udp")"
    fi
    expect_lines 1 'Program not registered' "$work/no_udp" "rpcinfo -T udp core channel at $host"
  done

  rpcinfo_ok list -l 127.0.0.1 "$core_program" 1
  expect_lines 1 "^ *$core_program +1 +inet/tcp/cots_ord +$(universal_address 127.0.0.1 "$analyzer_port") " \
    "$work/list" "rpcinfo -l"

  for host in 127.0.0.1 127.0.0.2; do
    core_port=$analyzer_port
    [ "$host" = 127.0.0.2 ] && core_port=$generator_port
    echo "tirpc_probe standard $host $core_port:"
    timeout 30 "$probe" standard "$host" "$core_port" || fail "tirpc_probe at $host"
    if [ -n "$lxi_query" ]; then
      timeout 30 "$lxi_query" "$host" >"$work/lxi" 2>&1 || fail "liblxi at $host: $(cat "$work/lxi")"
      echo "liblxi with libtirpc at $host: $(cat "$work/lxi")"
      expect_lines 1 '^Kalvenhoff,' "$work/lxi" "liblxi's *IDN? at $host"
    fi
  done
  stop_bench
}

case $mode in
  direct) run_direct ;;
  namespace)
    if ! unshare -rn true 2>/dev/null; then
      echo "SKIPPED: no private network namespace here (unshare -rn)"
      exit 77
    fi
    rm -rf "$work"  # the run inside makes its own
    trap - EXIT
    exec unshare -rn "$0" inside "$program" "$probe" "$lxi_query"
    ;;
  inside) run_in_namespace ;;
  *) fail "usage: portmapper_test.sh direct|namespace DXQ_SIM TIRPC_PROBE [LXI_QUERY]" ;;
esac
echo "ok"
