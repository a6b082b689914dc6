#!/usr/bin/env bash
# make run: starts the program. Without a display (neither DISPLAY nor
# WAYLAND_DISPLAY), it first installs and starts a virtual X server with a tray
# host, so that the command also works on a machine without a desktop.
# Usage: scripts/run.sh BUILD-FOLDER
set -uo pipefail
exe="./${1:-build}/sentinax"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$exe"
fi

"$(dirname "$0")/need-packages.sh" xvfb xauth x11-utils trayer imagemagick || exit 1
pids=()
cleanup() { for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT
trap 'exit 130' INT TERM
tmp=$(mktemp -d)
: >"$tmp/display"
exec {fd}>"$tmp/display"
(exec Xvfb -displayfd $fd -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1) &
pids+=($!)
exec {fd}>&-
for _ in $(seq 400); do [ -s "$tmp/display" ] && break; sleep 0.025; done
[ -s "$tmp/display" ] || { echo "make run: Xvfb did not start ($tmp/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(head -1 "$tmp/display")"
(exec trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true >"$tmp/trayer.log" 2>&1) &
pids+=($!)
for _ in $(seq 400); do xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")' && break; sleep 0.025; done
echo "make run: no display here, so the program runs on a virtual one: Xvfb on $DISPLAY with trayer as tray host." >&2
echo "          Look at it with: DISPLAY=$DISPLAY import -window root shot.png; Ctrl+C ends both." >&2
"$exe" &
pids+=($!)
wait "${pids[-1]}"
