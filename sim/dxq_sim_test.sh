#!/bin/sh
# dxq-sim as a user runs it: both ready lines within a second, then SIGTERM ends it with exit 0.
# Usage: dxq_sim_test.sh DXQ_SIM
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$program" --preset dxq-3n >"$out" 2>&1 &
pid=$!
# Up to one second, in tenths, for both lines.
tries=0
while [ "$(grep -cE '^(analyzer|generator) 127\.0\.0\.1:[0-9]+$' "$out")" -lt 2 ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 10 ]; then
    echo "no ready lines within a second; output:"
    cat "$out"
    kill -KILL "$pid" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
head -n 1 "$out" | grep -q '^analyzer ' || { echo "the analyzer's line must come first:"; cat "$out"; kill -KILL "$pid"; exit 1; }

kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status after SIGTERM, expected 0"
  exit 1
fi

# A scenario file that does not parse is refused with a message and no ready lines.
bad=$(mktemp)
echo '{"analyzer": {"modle": "DXQ-18"}}' >"$bad"
if "$program" --scenario "$bad" >"$out" 2>&1; then
  echo "a broken scenario was accepted"
  rm -f "$bad"
  exit 1
fi
rm -f "$bad"
grep -q 'unknown key analyzer.modle' "$out" || { echo "no message for the broken scenario:"; cat "$out"; exit 1; }
echo "ok"
