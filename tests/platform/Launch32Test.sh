#!/usr/bin/env bash
# The launcher built for 32-bit x86 (g++ -m32, from g++-multilib, which make
# test installs) with a guard on every function's stack, and run.
# Usage: Launch32Test.sh C++-COMPILER SOURCE-FOLDER OUT-FOLDER
set -euo pipefail
cxx=$1
src=$2
out=$3
mkdir -p "$out"
"$cxx" -std=c++20 -m32 -O2 -fstack-protector-all -D_FORTIFY_SOURCE=2 -Wall -Wextra -Werror -pthread \
    -I"$src/platform" "$src/platform/CommandLine.cpp" "$src/platform/Launch.cpp" "$src/platform/Spawn.cpp" \
    "$src/platform/MainThread.cpp" "$src/platform/Thread.cpp" "$src/platform/ThreadFactory.cpp" \
    "$src/tests/platform/Launch32Probe.cpp" -o "$out/launch32-probe" \
    || { echo "FAIL: the launcher does not build for 32-bit x86 (is g++-multilib installed?)" >&2; exit 1; }
file "$out/launch32-probe" 2>/dev/null | grep -q '32-bit' || [ ! -x /usr/bin/file ] || { echo "FAIL: not a 32-bit program" >&2; exit 1; }
"$out/launch32-probe" || { echo "FAIL: the 32-bit launcher ended with $?" >&2; exit 1; }
echo PASS
