#!/usr/bin/env bash
# Runs balloon_bench on an X server of its own with trayer as tray host and no
# session bus, so that balloons are the tray's own.
# Usage: balloon-bench.sh BALLOON-BENCH ARGS...
set -euo pipefail
bench=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sentinax-bench-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
trap "exit 143" TERM INT
for tool in Xvfb trayer xwininfo; do
    command -v $tool >/dev/null || { echo "  $tool is not installed (make bench installs it)"; exit 1; }
done
: >"$tmp/display"
exec {fd}>"$tmp/display"
(exec Xvfb -displayfd $fd -noreset -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1) &
pids+=($!)
exec {fd}>&-
deadline=$((SECONDS + 60))
until [ -s "$tmp/display" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
[ -s "$tmp/display" ] || { echo "  Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$tmp/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
(exec trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true >"$tmp/trayer.log" 2>&1) &
pids+=($!)
until xwininfo -root -tree | grep -q '("panel" "trayer")' || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
"$bench" "$@"
