# Shared by the tests that run the built program against the simulated bench. Sourced, not run:
# it works in a fresh folder of its own, removed on exit with the bench stopped.
#   start_bench SIMULATOR ARGUMENTS...   starts dxq-sim; sets $analyzer and $generator
#   fail TEXT                            says why and ends the test as failed
work=$(mktemp -d)
simulator_pid=
cleanup() {
  if [ -n "$simulator_pid" ]; then
    kill "$simulator_pid" 2>/dev/null
    wait "$simulator_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# The run history goes to the default store below the test's own folder, never the user's.
unset DXQ_RESULTS
export XDG_DATA_HOME="$work/data"

fail() {
  echo "$*"
  exit 1
}

start_bench() {
  "$@" >ready.txt 2>&1 &
  simulator_pid=$!
  tries=0
  until grep -q '^generator ' ready.txt 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "the simulated bench did not start: $(cat ready.txt)"
    sleep 0.1
  done
  analyzer=$(sed -n 's/^analyzer //p' ready.txt)
  generator=$(sed -n 's/^generator //p' ready.txt)
}
