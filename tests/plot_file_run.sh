#!/bin/sh
# The picture of a console run: written beside the report without any display, named on the
# console's last lines (never in the transcript), with no remark of the graphics library on the
# console; a second run keeps the first one's picture with the rest of its files.
# Usage: plot_file_run.sh PROGRAM SIMULATOR
program=$1
simulator=$2
. "$(dirname "$0")/bench_run_support.sh"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_RUNTIME_DIR
export NO_COLOR=1
start_bench "$simulator" --preset dxq-3n
run="$program -nogui -analyzerip=$analyzer -generatorip=$generator -startfrequency=1000000000 -stopfrequency=1100000000"

$run </dev/null >console.txt 2>&1 || fail "the run failed: $(tail -5 console.txt)"
plot=$(ls wqt_*.png 2>/dev/null)
[ -n "$plot" ] || fail "no picture: $(tail -6 console.txt)"
tail -n 1 console.txt | grep -qx "Plot:       $work/$plot" || fail "the console does not name it: $(tail -6 console.txt)"
grep -q 'Plot:' wqt_*.log && fail "the picture's line reached the transcript"
qt_remark='QStandardPaths|qt\.qpa|[Pp]lugin|^Q[A-Z][A-Za-z]+:'
grep -Eq "$qt_remark" console.txt && fail "the graphics library spoke: $(grep -E "$qt_remark" console.txt)"
# A PNG of one panel: its signature, then the header chunk with the width (800) and a height.
[ "$(od -An -tx1 -N8 "$plot" | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "not a PNG"
[ "$(od -An -tu1 -j16 -N4 "$plot" | tr -s ' ' | sed 's/^ //;s/ $//')" = "0 0 3 32" ] || fail "not 800 pixels wide"

$run </dev/null >console2.txt 2>&1 || fail "the second run failed"
kept=$(ls wqt_*_*-*.png 2>/dev/null)
[ -n "$kept" ] || fail "the first picture was not kept: $(ls)"
[ -e "$(echo "$kept" | sed 's/png$/csv/')" ] || fail "the picture was kept apart from its values"
exit 0
