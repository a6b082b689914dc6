#!/usr/bin/env bash
# The tests' session bus is their own: it can start no service installed on
# the machine (a notification daemon would take the name from a stand-in),
# only those put in its own service folder.
# Usage: BusTest.sh
source "$(dirname "$0")/desktop.sh"
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"

# Found by the bus when it starts, like any file of its service folder.
mkdir -p "$E2E_TMP/bus-services"
printf '[D-BUS Service]\nName=org.sentinax.Test.Echo\nExec=/bin/false\n' \
    >"$E2E_TMP/bus-services/org.sentinax.Test.Echo.service"
export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
e2e_bus_start
names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames | sed -n 's/^ *string "\(.*\)"$/\1/p' | sort | tr '\n' ' ')
[ "$names" = "org.freedesktop.DBus org.sentinax.Test.Echo " ] ||
    e2e_fail "the bus can start other services than its own: $names"
echo "ok: the bus starts only the services of its own folder"
