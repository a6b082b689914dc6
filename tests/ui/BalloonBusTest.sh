#!/usr/bin/env bash
# Balloons escape their text only where a tray over D-Bus hands them to a
# notification service that reads markup: each case on a session bus of its
# own, with stand-ins for the tray's watcher and the notification service.
# Usage: BalloonBusTest.sh BALLOON-BUS-PROBE
set -euo pipefail
probe=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sentinax-bus-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
command -v dbus-daemon >/dev/null || { echo "FAIL: dbus-daemon is not installed (make test installs it)"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY

fail=0
check() # HOST CAPS EXPECTED
{
    local out addr
    : >"$tmp/addr"
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$tmp/addr" &
    pids+=($!)
    # Deadlines in seconds, not tries: a loaded machine or a sanitizer build
    # may take long to start the bus and the stand-ins.
    local deadline=$((SECONDS + 60))
    until [ -s "$tmp/addr" ] || [ $SECONDS -ge $deadline ]; do sleep 0.025; done
    addr=$(head -1 "$tmp/addr")
    [ -n "$addr" ] || { echo "FAIL: no session bus"; exit 1; }
    # Emptied here, not by the redirection in the background: that one may
    # come after the first look, which would then find the last check's
    # "ready".
    : >"$tmp/serve"
    DBUS_SESSION_BUS_ADDRESS=$addr "$probe" serve "$1" "$2" >>"$tmp/serve" &
    pids+=($!)
    deadline=$((SECONDS + 60))
    until grep -q ready "$tmp/serve" || [ $SECONDS -ge $deadline ]; do sleep 0.025; done
    grep -q ready "$tmp/serve" || { echo "FAIL: the stand-ins did not start"; exit 1; }
    out=$(DBUS_SESSION_BUS_ADDRESS=$addr timeout 20 "$probe" ask | tr '\n' '|')
    if [ "$out" != "$3" ]; then echo "FAIL: host $1, caps $2: '$out', expected '$3'"; fail=1; fi
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    pids=()
}

check 1 body,body-markup,actions '1 |a &amp; &lt;b&gt;.txt||'
check 1 body,actions '0 |a & <b>.txt||'
check 0 body,body-markup '0 |a & <b>.txt||'
check none body,body-markup '0 |a & <b>.txt||'
# No session bus at all.
out=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/none timeout 20 "$probe" ask | tr '\n' '|')
[ "$out" = '0 |a & <b>.txt||' ] || { echo "FAIL: without a bus: '$out'"; fail=1; }
[ $fail -eq 0 ] && echo "ok: markup escaped only for a tray over D-Bus and a service that reads it"
exit $fail
