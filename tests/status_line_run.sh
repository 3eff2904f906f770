#!/bin/sh
# The live status line of a console run: shown on a terminal (here a pseudo-terminal made by
# `script`), never in a file the console is redirected to, and never in the transcript.
# Usage: status_line_run.sh PROGRAM SIMULATOR
program=$1
simulator=$2
. "$(dirname "$0")/bench_run_support.sh"
unset NO_COLOR
start_bench "$simulator" --preset dxq-3n
run="$program -nogui -analyzerip=$analyzer -generatorip=$generator -startfrequency=1000000000 -stopfrequency=1100000000"

# On a terminal: the line is there, drawn over itself.
mkdir terminal && cd terminal || exit 1
script -qec "$run </dev/null" typescript >/dev/null 2>&1 || fail "the run on a terminal failed"
grep -q '3 of 3 points' typescript || fail "no status line on the terminal: $(tail -c 600 typescript)"
grep -q "$(printf '\r') *[0-9]*% | Byp 50 | " typescript || fail "the status line does not start its line"
grep -q 'points |' wqt_*.log && fail "the status line reached the transcript"
cd .. || exit 1

# Into a file: exactly the console's lines, no status line.
mkdir file && cd file || exit 1
$run </dev/null >console.txt 2>&1 || fail "the run into a file failed"
grep -q 'points |' console.txt && fail "a status line in a file: $(grep 'points |' console.txt | head -2)"
grep -q "$(printf '\033')" console.txt && fail "escape sequences in a file"
grep -q '^Finishing correction data acquisition' console.txt || fail "the run did not finish"
exit 0
