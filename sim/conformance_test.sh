#!/bin/sh
# Two VXI-11 clients that nobody here wrote ask the simulated analyzer for its identification
# through the portmapper on port 111, as they would ask a real instrument: `lxi scpi` (lxi-tools)
# and pyvisa with the pyvisa-py backend. The message log must hold the query and the answer.
# Exit 77 (skipped) when a client is missing or port 111 cannot be had; never a silent pass.
# Usage: conformance_test.sh DXQ_SIM
program=$1
python=/usr/bin/python3  # the interpreter of the Debian packages
expected='Kalvenhoff,DXQ-3N,101234/003,2.40'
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

command -v lxi >/dev/null 2>&1 || { echo "SKIPPED: lxi (lxi-tools) is not installed"; exit 77; }
"$python" -c 'import pyvisa, pyvisa_py' 2>/dev/null || { echo "SKIPPED: pyvisa-py is not installed"; exit 77; }

# The file exists before the first look, whichever of the two shells runs first.
: >"$work/out"
"$program" --portmapper --preset dxq-3n --log "$work/messages.log" >"$work/out" 2>"$work/err" &
pid=$!
tries=0
while [ "$(grep -c '^\(analyzer\|generator\) ' "$work/out")" -lt 2 ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    pid=
    if grep -q 'portmapper' "$work/err"; then
      echo "SKIPPED: port 111 is taken or needs privilege here:"
      cat "$work/err"
      exit 77
    fi
    fail "dxq-sim ended: $(cat "$work/err")"
  fi
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || fail "no ready lines within 5 s"
  sleep 0.1
done
cat "$work/out"

answer=$(timeout 20 lxi scpi --address 127.0.0.1 '*IDN?' 2>&1) || fail "lxi scpi: $answer"
echo "lxi scpi: $answer"
[ "$(echo "$answer" | tr -d '\r' | grep -c "^$expected\$")" -eq 1 ] || fail "lxi got \"$answer\""

answer=$(timeout 30 "$python" - <<'PY' 2>&1
import pyvisa
manager = pyvisa.ResourceManager('@py')
analyzer = manager.open_resource('TCPIP::127.0.0.1::inst0::INSTR')
analyzer.timeout = 5000
print(analyzer.query('*IDN?').strip())
generator = manager.open_resource('TCPIP::127.0.0.2::inst0::INSTR')
generator.timeout = 5000
print(generator.query('FREQ 1GHz;FREQ?').strip())
PY
) || fail "pyvisa: $answer"
echo "pyvisa-py: $answer"
[ "$(echo "$answer" | sed -n 1p)" = "$expected" ] || fail "pyvisa got \"$answer\""
[ "$(echo "$answer" | sed -n 2p)" = "1000000000" ] || fail "the generator answered \"$answer\""

grep -qx 'analyzer <- \*IDN?' "$work/messages.log" || fail "no query in the log: $(cat "$work/messages.log")"
[ "$(grep -cx "analyzer -> $expected" "$work/messages.log")" -eq 2 ] ||
  fail "not both answers in the log: $(cat "$work/messages.log")"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
echo "ok"
