#!/usr/bin/env bash
# The window program's own figure beside the headless watcher's: the real
# program with N entries (default 1000) on as many folders, under Xvfb with a
# tray, its resident memory once its icon is in the tray (hidden), with the
# window shown, and hidden again. One line on standard output:
#   window N: hidden KIB shown KIB hidden-again KIB threads T
# Usage: WindowFootprint.sh SENTINAX-EXECUTABLE [N]
source "$(dirname "$0")/../../tests/ui/e2e/desktop.sh"
n=${2:-1000}

e2e_desktop_start
e2e_app_install "$1"
{
    printf '[Options]\r\nCount=%d\r\n' "$n"
    for ((i = 0; i < n; i++)); do
        mkdir -p "$E2E_TMP/w/d$i"
        printf '[Lookouts%d]\r\nName=Bench%d\r\nDir=%s/\r\nExt=.dat\r\nRunFile=\r\nHideRunFile=0\r\n' \
            "$i" "$i" "$E2E_TMP/w/d$i"
    done
} >"$E2E_APP_DIR/Lookouts.ini"
e2e_app_start

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$E2E_APP_PID/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$E2E_APP_PID/status"; }
# Resident memory once it has not grown for a second: the window paints and
# lays its lists out after it shows.
settled()
{
    local last now same=0 deadline=$((SECONDS + 30))
    last=$(rss)
    while [ $same -lt 4 ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.25
        now=$(rss)
        if [ "$now" -le "$last" ]; then same=$((same + 1)); else same=0; fi
        last=$now
    done
    echo "$last"
}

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
