#!/bin/sh
# The run history of the program as a user runs it: a run killed half-way stays in the history as
# incomplete, the next one is recorded complete, and the companion program gives back its value
# file byte for byte. The store is the default one below $XDG_DATA_HOME.
# Usage: run_history_run.sh PROGRAM SIMULATOR RESULTS
program=$1
simulator=$2
results=$3
. "$(dirname "$0")/bench_run_support.sh"
export NO_COLOR=1
start_bench "$simulator" --preset dxq-3n
run="$program -nogui -analyzerip=$analyzer -generatorip=$generator"

# A whole span, killed once its first points are in the transcript.
$run </dev/null >killed.txt 2>&1 &
pid=$!
tries=0
until grep -q '^Frequency .* MHz, tolerance' wqt_*.log 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || { kill -9 "$pid"; fail "no point measured: $(tail -5 killed.txt)"; }
  sleep 0.1
done
kill -9 "$pid"
wait "$pid" 2>/dev/null
store="$XDG_DATA_HOME/Kalvenhoff/DXQ/results.sqlite"
[ -f "$store" ] || fail "no store at $store: $(ls -R "$XDG_DATA_HOME" 2>&1)"
"$results" list >list1.txt || fail "list failed: $(cat list1.txt)"
grep -Eq '^ +1 .* incomplete ' list1.txt || fail "the killed run is not incomplete: $(cat list1.txt)"

# A short run to its end.
$run -startfrequency=1000000000 -stopfrequency=1100000000 </dev/null >console.txt 2>&1 ||
  fail "the run failed: $(tail -5 console.txt)"
grep -q 'run history' console.txt && fail "the history spoke: $(grep 'run history' console.txt)"
"$results" list >list2.txt || fail "list failed: $(cat list2.txt)"
[ "$(sed -n 2p list2.txt | awk '{print $1, $(NF-1)}')" = "2 complete" ] ||
  fail "the second run is not the newest and complete: $(cat list2.txt)"
grep -Eq '^ +1 .* incomplete ' list2.txt || fail "the killed run changed: $(cat list2.txt)"
"$results" export 2 >exported.csv || fail "export failed"
cmp exported.csv wqt_*_[0-9][0-9][0-9].csv || fail "the exported value file differs"

# The companion program's machine output names the run's outcome and points.
"$results" --json show 2 >show.json || fail "show failed"
grep -q '"outcome": *"complete"' show.json || fail "show: $(head -c 400 show.json)"

# Its pictures are the program's own: the stored run and its value file drawn under the run's
# picture name give the picture the run left, byte for byte.
picture=$(ls wqt_*_[0-9][0-9][0-9].png)
mkdir from-run from-file || exit 1
"$results" plot 2 "from-run/$picture" >plotted.txt 2>&1 || fail "plot of the run: $(cat plotted.txt)"
[ "$(cat plotted.txt)" = "from-run/$picture" ] || fail "plot names $(cat plotted.txt)"
cmp "from-run/$picture" "$picture" || fail "the stored run's picture differs from the run's"
"$results" plot wqt_*_[0-9][0-9][0-9].csv "from-file/$picture" >/dev/null ||
  fail "plot of the value file failed"
cmp "from-file/$picture" "$picture" || fail "the value file's picture differs from the run's"
exit 0
