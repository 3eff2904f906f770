# Shared by the project's scripts: installing what is missing, and building.
# Sourced, not run; expects to be in the repository's top folder.

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "need root to run: $*" >&2
    return 1
  fi
}

# Installs the Debian packages of the list that are not installed yet.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The packages that building and testing need.
BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev locales
  clang-format  # test.sh checks that the sources keep the .clang-format
  nlohmann-json3-dev  # the simulated bench's scenario and state files
  qt6-base-dev  # the desktop GUI (Qt 6 Widgets) and its tests (Qt Test)
  # The results store: SQLite on the bench, PostgreSQL for a line of benches (the server for tests).
  libsqlite3-dev libpq-dev postgresql
  # The simulated bench's conformance test asks it through two VXI-11 clients nobody here wrote.
  lxi-tools python3-pyvisa-py
  # The simulator's portmapper is asked by libtirpc's own clients: rpcinfo (from rpcbind; the
  # test never starts that daemon) and a small C client built against libtirpc.
  rpcbind libtirpc-dev
  # bench/peers.sh, by hand: liblxi as a second VXI-11 client library.
  liblxi-dev)

# The Windows build (scripts/test-windows.sh): the mingw-w64 cross compiler with the posix thread
# model, Wine to run what it builds, GoogleTest's sources to build for that target, and a display
# server without a screen, on which Wine makes the console windows of the console tests; the
# simulated bench's JSON headers (headers only, used by the cross build too).
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest xvfb
  nlohmann-json3-dev
  # SQLite made from Debian's source package (scripts/windows-sqlite.sh): apt's keys, dpkg-source,
  # and the native compiler, make and tclsh that make its amalgamation; its version is the
  # installed libsqlite3-dev's.
  debian-archive-keyring dpkg-dev gcc make tcl libsqlite3-dev)

# Generates a locale that the tests use (a decimal-comma locale proves that numbers ignore it).
ensure_locale() {
  local name=$1 source=${1%%.*}
  if ! locale -a 2>/dev/null | grep -qix "${source}.utf8"; then
    as_root localedef -i "$source" -f UTF-8 "$name" || echo "could not generate locale $name" >&2
  fi
}

# configure_and_build BUILD_DIR [CMAKE_OPTION ...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
