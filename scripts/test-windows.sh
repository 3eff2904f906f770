#!/usr/bin/env bash
# Cross-builds the Windows program's modules and their tests with mingw-w64 (build/windows; SQLite
# made first from Debian's sources by scripts/windows-sqlite.sh, on the first run only), and runs
# the tests under Wine; then one whole console run of the Windows program under Wine against the
# Linux dxq-sim (build/windows-peer), compared with the Linux program's and looked up in its run
# history with dxq-results.exe. Exits non-zero on any failure; the last line is the summary.
#
# Every program of the run shares one Wine server, started here and ended at the end, so that a
# test's start costs a few milliseconds instead of a second. The tests run with a virtual display
# (Xvfb), where Wine makes the console windows that the console tests need.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

# The Linux build's packages too: the whole run compares with the Linux program and its dxq-sim.
ensure_packages "${WINDOWS_PACKAGES[@]}" "${BUILD_PACKAGES[@]}" || exit 1

dir=build/windows
status=0

echo "=== windows build ($dir)"
# SQLite for the run history, made from Debian's sources on the first run only.
if ! scripts/windows-sqlite.sh "$dir"; then
  echo
  echo "windows: SQLite for the Windows build failed"
  exit 1
fi
if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || ! cmake --build "$dir"; then
  echo
  echo "windows: build failed"
  exit 1
fi

# The prefix the toolchain file gives the emulator.
export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
xvfb=

cleanup() {
  "$wineserver" -k 2>/dev/null
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
}
trap cleanup EXIT

# A virtual display of our own, on the first free number from 90.
number=90
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
  number=$((number + 1))
done
Xvfb ":$number" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$number" ] && break
  sleep 0.1
done
export DISPLAY=":$number"

# The first start makes the prefix (some seconds); later ones find it. Then the server that the
# start left behind is waited out, and one that stays until the end takes its place.
echo "=== wine prefix ($WINEPREFIX, display $DISPLAY)"
"$wineserver" -k 2>/dev/null  # a server that an interrupted run of this prefix left
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
"$wineserver" -w
"$wineserver" -p
# The desktop process (explorer), started now by a first program with nothing of ours open: a
# test's program would start it otherwise, and it would keep that test's output pipe open until
# the end. The program returns once the desktop is there.
"$wine" cmd.exe /c exit >/dev/null 2>&1 </dev/null

echo "=== windows tests (under Wine)"
log="$dir/ctest.log"
start=$(date +%s%N)
# A test that fails is run once more: under a loaded machine Wine has failed to start a test
# program now and then (a pure computation failing in 0.07 s without a line of output). The log
# keeps both tries; a test that fails twice fails the suite.
(cd "$dir" && ctest --output-on-failure -j 1 --repeat until-pass:2) 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
ms=$((($(date +%s%N) - start) / 1000000))
summary="windows: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)"
summary+=" (under Wine, $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s)"

# The program's own words as a user starts it, under Wine: the help text and the refusal of an
# unknown parameter, byte for byte the files that the Linux program's tests (program.help,
# program.unknown_parameter) compare with, exit code 0. The console is not a text stream there:
# the program writes its line feeds as they are, to a file too.
echo
echo "=== the Windows program's help and refusal (under Wine)"
words_status=0
program_words() {  # EXPECTED ARGUMENT...
  local expected=$1 actual code
  shift
  actual=$(mktemp)
  NO_COLOR= "$wine" "$PWD/$dir/app/DXQ-Varudavozuvezerizazeve.exe" "$@" </dev/null >"$actual" 2>&1
  code=$?
  if [ "$code" -eq 0 ] && cmp -s "$expected" "$actual"; then
    echo "$expected: the same bytes"
  else
    echo "$expected: differs (exit code $code, expected 0)"
    diff -u "$expected" "$actual" | cat -A | head -n 40
    words_status=1
  fi
  rm -f "$actual"
}
program_words tests/expected/help.txt -nogui -help
program_words tests/expected/unknown_parameter.txt -nogui -maxabs
if [ "$words_status" -eq 0 ]; then
  summary+="; help and refusal as on Linux"
else
  summary+="; help or refusal: FAILED"
  status=1
fi

# One whole console acquisition of the Windows program under Wine against the Linux dxq-sim over
# loopback, and the same with the Linux program: the report and the value file must be the same
# bytes but for the times and the report's line ends (CR LF on Windows, a text-mode file there).
# Each run has a simulated bench of its own, started afresh, so both find the same instruments.
echo
echo "=== whole console run: the Windows program and the Linux program against dxq-sim"
peer=build/windows-peer
if ! configure_and_build "$peer" -DCMAKE_BUILD_TYPE=Release -DDXQ_BUILD_TESTS=OFF >/dev/null; then
  echo "windows: the Linux build for the whole run failed"
  exit 1
fi
simulator=$PWD/$peer/sim/dxq-sim
preset=${DXQ_WINDOWS_RUN_PRESET:-dxq-3n}
runs=$(mktemp -d "${TMPDIR:-/tmp}/dxq-windows-run.XXXXXX")

# whole_run FOLDER PROGRAM...: a fresh bench in FOLDER, then the program's console run there,
# recorded in a run history of the folder's own.
whole_run() {
  local folder=$1 pid analyzer generator code
  shift
  mkdir -p "$folder"
  "$simulator" --preset "$preset" --state "$folder/state" >"$folder/ready.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q '^generator ' "$folder/ready.txt" 2>/dev/null && break
    sleep 0.1
  done
  analyzer=$(sed -n 's/^analyzer //p' "$folder/ready.txt")
  generator=$(sed -n 's/^generator //p' "$folder/ready.txt")
  (cd "$folder" && DXQ_RESULTS=results.sqlite timeout 900 "$@" -nogui "-analyzerip=$analyzer" \
    "-generatorip=$generator" </dev/null >console.txt 2>&1)
  code=$?
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return "$code"
}

# The report's times ("12/13/26 - 13:08:06") masked, its line ends made LF.
masked_report() {
  tr -d '\r' <"$1" | sed -E 's#[0-9]{2}/[0-9]{2}/[0-9]{2} - [0-9]{2}:[0-9]{2}:[0-9]{2}#MM/DD/YY - hh:mm:ss#g'
}

run_status=0
start=$(date +%s)
whole_run "$runs/linux" "$PWD/$peer/app/DXQ-Varudavozuvezerizazeve" || run_status=1
linux_seconds=$(($(date +%s) - start))
start=$(date +%s)
whole_run "$runs/windows" "$wine" "$PWD/$dir/app/DXQ-Varudavozuvezerizazeve.exe" || run_status=1
windows_seconds=$(($(date +%s) - start))
echo "runs of preset $preset: Linux ${linux_seconds} s, Windows under Wine ${windows_seconds} s ($runs)"
for extension in rep csv; do
  linux_file=$(ls "$runs"/linux/wqt_*."$extension" 2>/dev/null | head -n 1)
  windows_file=$(ls "$runs"/windows/wqt_*."$extension" 2>/dev/null | head -n 1)
  if [ -z "$linux_file" ] || [ -z "$windows_file" ]; then
    echo "$extension: missing (Linux: ${linux_file:-none}, Windows: ${windows_file:-none})"
    run_status=1
  elif [ "$extension" = rep ]; then
    if cmp <(masked_report "$linux_file") <(masked_report "$windows_file"); then
      echo "rep: the same but for times and line ends ($(grep -c $'\r$' "$windows_file") CR LF lines on Windows, $(wc -c <"$linux_file") bytes on Linux)"
    else
      diff <(masked_report "$linux_file") <(masked_report "$windows_file") | head -n 20
      run_status=1
    fi
  else
    # The value file is written in binary on both systems: the same bytes, line ends included.
    if cmp "$linux_file" "$windows_file"; then
      echo "csv: the same bytes ($(wc -c <"$windows_file") bytes, $(grep -c '' "$windows_file") lines)"
    else
      run_status=1
    fi
  fi
done
# The Windows run in its run history: dxq-results.exe lists it as complete and gives its value file
# back byte for byte.
history_status=0
results_program=$PWD/$dir/results/dxq-results.exe
listed=$(cd "$runs/windows" &&
  "$wine" "$results_program" --store results.sqlite list 2>&1 </dev/null | tr -d '\r')
echo "$listed"
windows_csv=$(ls "$runs"/windows/wqt_*.csv 2>/dev/null | head -n 1)
if [ "$(grep -cE '^ +1 .* complete ' <<<"$listed")" -ne 1 ] || [ -z "$windows_csv" ]; then
  history_status=1
elif ! (cd "$runs/windows" &&
  "$wine" "$results_program" --store results.sqlite export 1 </dev/null >exported.csv) ||
  ! cmp "$runs/windows/exported.csv" "$windows_csv"; then
  history_status=1
else
  echo "run history: run 1 complete, its value file exported byte for byte"
fi
[ "$history_status" -eq 0 ] || run_status=1

if [ "$run_status" -eq 0 ]; then
  rm -rf "$runs"
  summary+="; whole run: report and value file as the Linux run's, and in the run history"
else
  tail -n 5 "$runs"/windows/console.txt
  summary+="; whole run: FAILED (files in $runs)"
  status=1
fi

echo
echo "$summary"
exit "$status"
