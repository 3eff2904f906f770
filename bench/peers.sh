#!/bin/sh
# What one query costs through each VXI-11 client we can run here, against one dxq-sim, for
# "*IDN?" and for a service-function query (a correction value read back):
#   bus            our bus layer (device://lan/HOST:PORT, the portmapper skipped)
#   liblxi         liblxi, its RPC calls taken from the C library's old RPC code
#   liblxi+tirpc   liblxi linked with libtirpc
#   pyvisa-py      pyvisa with the pyvisa-py backend (TCPIP::HOST::inst0::INSTR)
# and the floor: the same bytes as one and as two plain TCP round trips on loopback (a VXI-11 query
# is two calls, device_write and device_read). Prints p50, p90 and p99 in microseconds and each
# client's p50 over the two-round-trip floor's p50.
#
# liblxi and pyvisa always ask the portmapper on port 111, so everything runs in a private network
# namespace (unshare -rn), where dxq-sim --portmapper can have it whatever this machine runs.
# By hand, not in the test suite; numbers from a shared machine are noisy, compare within one run.
# Everything runs on one core (DXQ_BENCH_CPU, default 0).
#
# Usage: bench/peers.sh [BUILD_DIR [COUNT]]   (default: build, 2000 queries per client)
set -e
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

if [ "$3" != inside ]; then
  nice cmake --build "$build" -j1 --target dxq-sim idn_samples lxi_samples lxi_samples_tirpc >/dev/null
  # Every process on one core: a wake-up of an idle core costs this virtual machine up to 150 us,
  # more than the round trip measured.
  exec taskset -c "${DXQ_BENCH_CPU:-0}" unshare -rn "$0" "$build" "$count" inside
fi

ip link set lo up
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; rm -rf "$work"' EXIT

"$build/sim/dxq-sim" --portmapper --preset dxq-3n >"$work/out" 2>"$work/err" &
pid=$!
tries=0
until grep -q '^generator ' "$work/out"; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || { echo "dxq-sim did not start: $(cat "$work/err")"; exit 1; }
  sleep 0.1
done
analyzer=$(sed -n 's/^analyzer //p' "$work/out")
host=${analyzer%:*}
# measure NAME QUERY [SETUP]: one table of every client for QUERY, SETUP sent once before.
measure() {
  name=$1 query=$2 setup=$3
  answer_length=$("$python" - "$host" "$query" "$setup" <<'PY'
import sys, pyvisa
host, query, setup = sys.argv[1:]
r = pyvisa.ResourceManager('@py').open_resource(f'TCPIP::{host}::inst0::INSTR')
if setup:
    r.write(setup)
print(len(r.query(query)))
PY
)
  "$build/bench/idn_samples" floor 1 "$answer_length" "$count" "$query" >"$work/floor-1"
  "$build/bench/idn_samples" floor 2 "$answer_length" "$count" "$query" >"$work/floor-2"
  "$build/bench/idn_samples" bus "$analyzer" "$count" "$query" "$setup" >"$work/bus"
  "$build/bench/lxi_samples" "$host" "$count" "$query" "$setup" >"$work/liblxi"
  "$build/bench/lxi_samples_tirpc" "$host" "$count" "$query" "$setup" >"$work/liblxi+tirpc"
  "$python" - "$host" "$count" "$query" "$setup" >"$work/pyvisa-py" <<'PY'
import sys, time, pyvisa
host, count, query, setup = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
resource = pyvisa.ResourceManager('@py').open_resource(f'TCPIP::{host}::inst0::INSTR')
if setup:
    resource.write(setup)
for _ in range(50):
    resource.query(query)
for _ in range(count):
    start = time.perf_counter_ns()
    resource.query(query)
    print((time.perf_counter_ns() - start) / 1000)
PY

  echo "$name: $query ($answer_length-byte answer), $count times each, microseconds"
  "$python" - "$work" floor-1 floor-2 bus liblxi liblxi+tirpc pyvisa-py <<'PY'
import sys
work, names = sys.argv[1], sys.argv[2:]
def percentile(values, p):
    return values[min(len(values) - 1, int(p / 100 * len(values)))]
rows = {}
for name in names:
    values = sorted(float(line) for line in open(f'{work}/{name}'))
    rows[name] = [percentile(values, p) for p in (50, 90, 99)]
floor = rows['floor-2'][0]
print(f"{'client':14} {'p50':>9} {'p90':>9} {'p99':>9} {'p50/floor-2':>12}")
for name in names:
    p50, p90, p99 = rows[name]
    print(f"{name:14} {p50:9.1f} {p90:9.1f} {p99:9.1f} {p50 / floor:12.2f}")
PY
}

measure identification '*IDN?'
echo
# A correction value read back, as the acquisition reads thousands of them; the service functions
# want the analyzer's service password first.
measure "service function" "diag:serv:sfun? '3.0.4.22006.21'" "SYST:PASS '58190264'"
