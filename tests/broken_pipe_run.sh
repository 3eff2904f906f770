#!/bin/sh
# A console run whose output goes into a pipe that its reader closes after a few lines, as with
# `| head -5`: the program must go on to the end of its run, exit 0, leave the analyzer's service
# level and write its transcript and value file in full.
# Usage: broken_pipe_run.sh PROGRAM SIMULATOR
program=$1
simulator=$2
. "$(dirname "$0")/bench_run_support.sh"
start_bench "$simulator" --preset dxq-3n --state state --log messages.log

# The program's exit status, not head's, is what counts.
(
  "$program" -nogui "-analyzerip=$analyzer" "-generatorip=$generator" \
    -startfrequency=1000000000 -stopfrequency=1100000000 </dev/null 2>stderr.txt
  echo $? >status.txt
) | head -5 >head.txt

status=$(cat status.txt)
[ "$status" = 0 ] || fail "exit code $status, expected 0; stderr: $(cat stderr.txt)"
[ "$(wc -l <head.txt)" -eq 5 ] || fail "the reader did not get its five lines"

set -- wqt_*.log
[ -f "$1" ] || fail "no transcript"
grep -q '^Finishing correction data acquisition' "$1" ||
  fail "the transcript is not complete: $(tail -5 "$1")"
set -- wqt_*.csv
[ -f "$1" ] || fail "no value file"
# The value file's four header lines, then 1000, 1050 and 1100 MHz.
[ "$(grep -c '' "$1")" -eq 7 ] || fail "the value file is not complete: $(cat "$1")"
grep -q '^1100000000;' "$1" || fail "the value file lacks its last point: $(cat "$1")"
grep -q '^analyzer <- .*SYST:PASS:RESET' messages.log ||
  fail "the analyzer was not taken out of its service level"
exit 0
