#!/usr/bin/env bash
# The real program on a private session bus with the accessibility bus of
# at-spi2-core, read as a screen reader reads it (AtspiProbe.py).
# Usage: AtspiTest.sh SENTINAX-EXECUTABLE
source "$(dirname "$0")/e2e/desktop.sh"
for tool in dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (make test installs at-spi2-core)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || e2e_fail "pyatspi is not installed (make test installs python3-pyatspi)"

e2e_x_start
e2e_bus_start
(exec /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_TMP/atspi.log" 2>&1) &
E2E_PIDS+=($!)
a11y_up() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; }
e2e_wait 30 a11y_up || e2e_fail "the accessibility bus did not start"

e2e_app_install "$1"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
e2e_app_start
# Without a tray the window shows by itself.
e2e_wait 60 e2e_main_window || e2e_fail "the window never showed"
timeout 120 /usr/bin/python3 "$(dirname "$0")/AtspiProbe.py" || e2e_fail "the accessibility tree is not as a screen reader needs it"
echo "ok: the window read over the accessibility bus"
