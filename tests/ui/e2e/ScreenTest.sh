#!/usr/bin/env bash
# Two monitors side by side, the tray on the right one: a click on the icon
# brings the window up centred on the monitor of the icon, not on the primary
# one. Without a tray the window comes up on the monitor of the pointer.
# Usage: ScreenTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }
command -v xrandr >/dev/null || e2e_fail "xrandr is not installed (make test installs it)"

# One X screen of 1824 x 768 made into two monitors: L (1024 x 768, primary)
# and R (800 x 600 beside it).
E2E_SCREEN=1824x768x24
e2e_x_start
xrandr --setmonitor L 1024/270x768/203+0+0 screen >/dev/null
xrandr --setmonitor R 800/211x600/158+1024+0 none >/dev/null
xrandr --listmonitors | grep -q "Monitors: 2" || e2e_fail "the two monitors were not made"

# The main window's centre is on R.
centred_on_right()
{
    local w x y width height
    w=$(e2e_main_window) || return 1
    eval "$(xdotool getwindowgeometry --shell "$w")"
    x=$((X + WIDTH / 2)); y=$((Y + HEIGHT / 2))
    [ $x -ge 1024 ] && [ $x -lt 1824 ] && [ $y -lt 600 ]
}

# No tray: the pointer on R, the window shows there after the delay.
xdotool mousemove 1400 300
e2e_app_install "$1"
e2e_app_start
e2e_wait 30 e2e_main_window || e2e_fail "without a tray the window never showed"
centred_on_right || e2e_fail "the window came up away from the pointer's monitor: $(xdotool getwindowgeometry "$(e2e_main_window)")"
e2e_stop "$E2E_APP_PID"

# The tray on R: a click on its icon brings the window up there, although
# the primary monitor is L.
(exec trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true --monitor 1 \
    >"$E2E_TMP/trayer.log" 2>&1) &
E2E_PIDS+=($!)
e2e_wait 90 e2e_tray_up || e2e_fail "trayer did not show its panel"
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
[ "$ix" -ge 1024 ] || e2e_fail "trayer's panel is not on the right monitor ($ix $iy)"
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_main_window || e2e_fail "a left click did not show the window"
e2e_shot two-monitors
centred_on_right || e2e_fail "the window came up away from the icon's monitor: $(xdotool getwindowgeometry "$(e2e_main_window)")"
echo "ok: the window comes up on the monitor of the pointer and of the icon; screenshots in $E2E_SHOTS"
