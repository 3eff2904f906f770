#!/usr/bin/env bash
# Cross-builds the Windows program's modules and their tests with mingw-w64 (build/windows), and
# runs the tests under Wine. Exits non-zero on any failure; the last line is the summary.
#
# Every program of the run shares one Wine server, started here and ended at the end, so that a
# test's start costs a few milliseconds instead of a second. The tests run with a virtual display
# (Xvfb), where Wine makes the console windows that the console tests need.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages "${WINDOWS_PACKAGES[@]}" || exit 1

dir=build/windows
status=0

echo "=== windows build ($dir)"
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
(cd "$dir" && ctest --output-on-failure -j 1) 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
ms=$((($(date +%s%N) - start) / 1000000))
summary="windows: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)"
summary+=" (under Wine, $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s)"

echo
echo "$summary"
exit "$status"
