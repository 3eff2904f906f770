#!/bin/sh
# Runs the program with the given arguments and no console input, and compares everything it
# writes to standard output, byte for byte, with an expected file. The exit code must be 0.
# Usage: run_program.sh EXPECTED PROGRAM [ARGUMENT ...]
expected=$1
shift
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$@" </dev/null >"$actual"
status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0"
  exit 1
fi
if ! cmp -s "$expected" "$actual"; then
  echo "output differs from $expected:"
  diff -u "$expected" "$actual" | cat -A | head -n 80
  exit 1
fi
