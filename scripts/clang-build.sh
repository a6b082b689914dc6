#!/usr/bin/env bash
# Builds the programs and libraries (no tests) with clang and its lock
# analysis, -Wthread-safety as errors: the GUARDED_BY / REQUIRES annotations
# are checked only by clang. Other warnings are only shown: those are GCC's
# to fail on, in the other builds. Skipped, with a message, where clang is
# not installed.
# Usage: scripts/clang-build.sh BUILD-FOLDER [JOBS]
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
cxx=${CLANG_CXX:-clang++}
if ! command -v "$cxx" >/dev/null; then
    echo "clang-build: $cxx is missing (make test installs clang); the -Wthread-safety build is skipped" >&2
    exit 0
fi
# Configured again only when this script changed since: a folder made with
# other flags is brought in line, and an unchanged one costs nothing.
if [ ! -f "$build/build.ninja" ] || [ "$0" -nt "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DSENTINAX_BUILD_TESTS=OFF \
          -DSENTINAX_WERROR=OFF -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" >/dev/null
    touch "$build/build.ninja"
fi
cmake --build "$build" -j "$jobs"
