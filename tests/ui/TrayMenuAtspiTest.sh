#!/usr/bin/env bash
# The tray menu on the XEmbed road, opened by a right click on the icon with
# the window hidden, read over the accessibility bus as a screen reader reads
# it (TrayMenuProbe.py): the open menu must be in the tree, under the
# application, with its items.
# Usage: TrayMenuAtspiTest.sh SENTINAX-EXECUTABLE
source "$(dirname "$0")/e2e/desktop.sh"
source "$(dirname "$0")/e2e/atspi.sh"

e2e_desktop_start
# No StatusNotifier host on this bus: Qt takes the XEmbed road to trayer.
e2e_bus_start
e2e_atspi_start

e2e_app_install "$1"
(exec env LANG=ru_RU.UTF-8 LANGUAGE= "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app.log" 2>&1) &
E2E_APP_PID=$!
E2E_PIDS+=($E2E_APP_PID)
e2e_wait 30 e2e_tray_icon || e2e_fail "the tray icon never came"
e2e_no_main_window || e2e_fail "the window showed with a tray to hide in"
read -r x y <<<"$(e2e_tray_icon)"
e2e_open_menu "$x" "$y"
timeout 60 /usr/bin/python3 "$(dirname "$0")/TrayMenuProbe.py" || e2e_fail "the open tray menu is not as a screen reader needs it"
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended while its menu was read"
echo "ok: the open tray menu read over the accessibility bus"
