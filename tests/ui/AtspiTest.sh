#!/usr/bin/env bash
# The real program on a private session bus with the accessibility bus of
# at-spi2-core, read as a screen reader reads it (AtspiProbe.py).
# Usage: AtspiTest.sh SENTINAX-EXECUTABLE
source "$(dirname "$0")/e2e/desktop.sh"
source "$(dirname "$0")/e2e/atspi.sh"

e2e_x_start
e2e_bus_start
e2e_atspi_start

e2e_app_install "$1"
e2e_app_start
# Without a tray the window shows by itself.
e2e_wait 60 e2e_main_window || e2e_fail "the window never showed"
timeout 120 /usr/bin/python3 "$(dirname "$0")/AtspiProbe.py" || e2e_fail "the accessibility tree is not as a screen reader needs it"
echo "ok: the window read over the accessibility bus"
