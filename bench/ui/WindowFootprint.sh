#!/usr/bin/env bash
# The window program's own figure beside the headless watcher's: the real
# program with N entries (default 1000) on as many folders, under Xvfb with a
# tray, its resident memory once its icon is in the tray (hidden), with the
# window shown, and hidden again. One line on standard output:
#   window N: hidden KIB shown KIB hidden-again KIB threads T
# Usage: WindowFootprint.sh SENTINAX-EXECUTABLE [N]
source "$(dirname "$0")/../../tests/ui/e2e/desktop.sh"
source "$(dirname "$0")/footprint.sh"
n=${2:-1000}

e2e_desktop_start
e2e_app_install "$1"
footprint_settings "$E2E_APP_DIR/Lookouts.ini" "$n" "$E2E_TMP/w"
e2e_app_start

threads() { awk '/^Threads:/ { print $2 }' "/proc/$E2E_APP_PID/status"; }
settled() { footprint_settled "$E2E_APP_PID"; }

e2e_wait 60 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
hidden=$(settled)
e2e_click "$ix" "$iy" 1
e2e_wait 30 e2e_main_window || e2e_fail "a left click did not show the window"
shown=$(settled)
e2e_click "$ix" "$iy" 1
e2e_wait 30 e2e_no_main_window || e2e_fail "a second left click did not hide the window"
again=$(settled)
echo "window $n: hidden $hidden shown $shown hidden-again $again threads $(threads)"
