#!/usr/bin/env bash
# Builds the release, starts the simulated bench and runs one console acquisition against it in a
# fresh folder, then prints where the report, the transcript and the value file are.
#   scripts/demo.sh          the console acquisition (preset dxq-3n; DXQ_DEMO_PRESET names another)
#   scripts/demo.sh --gui    the window, connected to the simulated bench
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ "${1:-}" = "--gui" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "scripts/demo.sh --gui needs a display; without one, run it under Xvfb:" >&2
  echo "  xvfb-run -a scripts/demo.sh --gui" >&2
  exit 1
fi

ensure_packages "${BUILD_PACKAGES[@]}"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DDXQ_BUILD_TESTS=OFF
top=$(pwd)
program=$top/build/release/app/DXQ-Varudavozuvezerizazeve
simulator=$top/build/release/sim/dxq-sim

run=$(mktemp -d "${TMPDIR:-/tmp}/dxq-demo.XXXXXX")
"$simulator" --preset "${DXQ_DEMO_PRESET:-dxq-3n}" --state "$run/eeprom" --log "$run/sim.log" \
  >"$run/ready" &
simulator_pid=$!
trap 'kill "$simulator_pid" 2>/dev/null; wait "$simulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ "$(grep -c . "$run/ready" 2>/dev/null)" -ge 2 ] && break
  sleep 0.1
done
analyzer=$(awk '$1 == "analyzer" { print $2 }' "$run/ready")
generator=$(awk '$1 == "generator" { print $2 }' "$run/ready")
if [ -z "$analyzer" ] || [ -z "$generator" ]; then
  echo "the simulated bench did not start" >&2
  exit 1
fi

cd "$run"
if [ "${1:-}" = "--gui" ]; then
  # The window against the bench: Correction data acquisition > Start runs an acquisition; the
  # run's files land in $run.
  echo "the simulated bench: analyzer $analyzer, generator $generator; files in $run"
  "$program" -analyzerip="$analyzer" -generatorip="$generator"
else
  "$program" -nogui -analyzerip="$analyzer" -generatorip="$generator" </dev/null
fi
echo
for extension in rep log csv png; do
  for file in "$run"/wqt_*."$extension"; do
    [ -e "$file" ] && echo "$file"
  done
done
