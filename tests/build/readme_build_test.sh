#!/usr/bin/env bash
# The README's build by hand, as a newcomer types it: a plain configure (the default build type,
# the test programs optimised) and a build, here of the test program whose optimised form a
# compiler warned about once. Warnings are made errors for this check only (NB_WERROR), so that
# one the compiler finds in an optimised build fails here rather than in a user's build.
#   readme_build_test.sh SOURCE_ROOT WORK_FOLDER
# The work folder lies in the test build's own folder, so that the compiler cache serves a fresh
# clone's run as it serves the rest of the build.
set -euo pipefail
source_root=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
build="$work/build"
cmake -S "$source_root" -B "$build" -G Ninja -DNB_WERROR=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "readme build: the configure failed" >&2; exit 1; }
grep -qx "NB_TEST_OPTIMIZE:BOOL=ON" "$build/CMakeCache.txt" ||
  { echo "readme build: a plain configure does not optimise the tests" >&2; exit 1; }
# The default build type, RelWithDebInfo.
grep -q -- "-O2 -g -DNDEBUG" "$build/build.ninja" ||
  { echo "readme build: a plain configure does not build RelWithDebInfo" >&2; exit 1; }
cmake --build "$build" --target nimbrasedesbase_test >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; echo "readme build: the build failed" >&2; exit 1; }
# A plain configure shows warnings without making them errors.
plain="$work/plain"
cmake -S "$source_root" -B "$plain" -G Ninja >/dev/null
grep -qx "NB_WERROR:BOOL=OFF" "$plain/CMakeCache.txt" ||
  { echo "readme build: a plain configure makes warnings errors" >&2; exit 1; }
rm -rf "$work"
echo "readme build: configured and built as the README says"
