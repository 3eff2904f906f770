#!/usr/bin/env bash
# Builds the project and runs every test, then builds and runs the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build's tests under Wine.
# Exits non-zero on any failure; the last lines are the suites' summaries.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" || exit 1
ensure_locale de_DE.UTF-8

jobs=$(nproc 2>/dev/null || echo 2)
status=0
summaries=()

# run_suite NAME BUILD_DIR [CMAKE_OPTION ...]
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name build ($dir)"
  if ! configure_and_build "$dir" "$@"; then
    summaries+=("$name: build failed")
    status=1
    return
  fi
  echo "=== $name tests"
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  summaries+=("$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
}

# The sources as .clang-format writes them; a file that is not says so and fails the run.
echo "=== format"
if git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror --style=file; then
  summaries+=("format: as .clang-format writes it")
else
  summaries+=("format: files differ from .clang-format (clang-format -i FILE)")
  status=1
fi

run_suite plain build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  run_suite sanitizers build/sanitize -DCMAKE_BUILD_TYPE=Debug -DDXQ_SANITIZE=ON

# The Windows build (mingw-w64) of what is ported, and its tests under Wine.
echo "=== windows (scripts/test-windows.sh)"
mkdir -p build
scripts/test-windows.sh 2>&1 | tee build/windows.log
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
summaries+=("$(tail -n 1 build/windows.log)")

# The programs alone (scripts/demo.sh's build) must still configure without the tests.
echo "=== programs only (configure)"
if cmake -S . -B build/programs -G Ninja -DCMAKE_BUILD_TYPE=Release -DDXQ_BUILD_TESTS=OFF \
    >build/programs.log 2>&1; then
  summaries+=("programs only: configured")
else
  cat build/programs.log
  summaries+=("programs only: configure failed")
  status=1
fi

echo
printf '%s\n' "${summaries[@]}"
exit "$status"
