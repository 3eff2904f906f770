#!/usr/bin/env bash
# scripts/windows-sqlite.sh BUILD_DIR: SQLite for the Windows build, made from Debian's own source
# package, since Debian has no SQLite for mingw-w64. Leaves BUILD_DIR/sqlite3/include/sqlite3.h and
# BUILD_DIR/sqlite3/lib/libsqlite3.a, which results/CMakeLists.txt takes as SQLite::SQLite3.
#
# The source is the version of the Linux build's libsqlite3-dev, so that both programs run the same
# SQLite: fetched with apt from bookworm's source index (apt checks the index's signature and the
# files' checksums; dpkg-source checks them once more against the .dsc and applies Debian's
# patches). Its amalgamation (sqlite3.c) is made with the source's own tools, which need tclsh, and
# compiled with Debian's compile-time options for libsqlite3. Done once: a later run finds the
# library of the same version and returns at once.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
out=$(realpath -m "$1")/sqlite3
version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "windows-sqlite: libsqlite3-dev is not installed (its version is the one built here)" >&2
  exit 1
fi
if [ -f "$out/lib/libsqlite3.a" ] && [ "$(cat "$out/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

echo "=== SQLite $version for Windows ($out)"
rm -rf "$out/tree" "$out/amalgamation" "$out/include" "$out/lib" "$out/VERSION"
mkdir -p "$out/apt/lists/partial" "$out/download"

# A source index of our own: apt reads none of the system's lists and writes none of them.
cat >"$out/apt/debian.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# The files are fetched as the user who runs this (apt's own download user may not write here).
apt_options=(-o Dir::Etc::SourceParts="$out/apt" -o Dir::Etc::SourceList=/dev/null
  -o Dir::State::Lists="$out/apt/lists" -o Dir::Cache="$out/apt/cache"
  -o APT::Sandbox::User="$(id -un)")
apt-get -qq "${apt_options[@]}" update
(cd "$out/download" && apt-get -qq "${apt_options[@]}" source --download-only "sqlite3=$version")

# (Its warning that it cannot check the maintainer's signature is left out: apt has checked the
# archive's.)
dpkg-source -x "$out/download/sqlite3_${version#*:}.dsc" "$out/tree" >/dev/null 2>"$out/dpkg-source.log" || {
  cat "$out/dpkg-source.log" >&2
  exit 1
}

# The amalgamation, made by the build machine's compiler and tclsh.
mkdir -p "$out/amalgamation"
(cd "$out/amalgamation" && "$out/tree/configure" --disable-tcl >/dev/null &&
  make -s sqlite3.c >/dev/null)

# Debian's options for libsqlite3 (debian/rules), the same on both systems.
options=(-O2 -fno-strict-aliasing
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000)
mkdir -p "$out/include" "$out/lib"
x86_64-w64-mingw32-gcc-posix "${options[@]}" -c "$out/amalgamation/sqlite3.c" \
  -o "$out/amalgamation/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$out/lib/libsqlite3.a" "$out/amalgamation/sqlite3.o"
cp "$out/amalgamation/sqlite3.h" "$out/include/"
echo "$version" >"$out/VERSION"
echo "SQLite $version: $out/lib/libsqlite3.a"
