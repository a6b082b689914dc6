#!/usr/bin/env bash
# Which kind of tray the icon speaks to, for each order in which the trays
# come: a panel across the top of the screen whose tray is an XEmbed manager
# (trayer, its icons at the left end) and a StatusNotifier watcher with a host
# (a stand-in on the test's own bus).
#   Both up before the program, as on a desktop whose panel holds both: the
#   icon is a StatusNotifier item and docks nowhere; the tray it lives in is
#   the host (the window shows once the host goes, although the panel stays);
#   another program's notification clicked or closed neither shows the
#   window nor ends our burst.
#   The panel after the program, the host after that: the icon docks in the
#   panel and stays there; the host going changes nothing, the panel going
#   shows the window.
#   The host after the program, the panel after that: an item, never docked;
#   the panel going changes nothing, the host going shows the window.
# Without a notification service our own balloon shows beside the docked
# icon, or at the right end of the panel for an item, or in the lower right
# corner of a screen without a panel; never at the pointer.
# Usage: TrayRoadTest.sh SENTINAX-EXECUTABLE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
source "$(dirname "$0")/notify-log.sh"
probe=$2
[ -n "${3:-}" ] && { E2E_SHOTS=$3; mkdir -p "$E2E_SHOTS"; }
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"

e2e_x_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbShowBallon=1 \
    -- Name=T "Dir=$watched/" Ext=.txt RunFile= HideRunFile=0
read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')

panel_start() { e2e_tray_start --edge top --align left --widthtype percent --width 100 --height 28 --SetDockType true; }
panel_stop() { [ -z "${E2E_TRAY_PID:-}" ] || e2e_stop "$E2E_TRAY_PID"; }
watcher_start()
{
    e2e_service_start watcher "$probe" watcher
    watcher=$E2E_SERVICE_PID
}
registered() { grep -q '^item ' "$E2E_TMP/watcher.out" 2>/dev/null; }
# A window of ours inside the panel (a balloon shown meanwhile is not).
docked()
{
    local panel
    panel=$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; exit }')
    [ -n "$panel" ] && xwininfo -tree -id "$panel" | grep -q '("sentinax" "Sentinax")'
}
restart()
{
    [ -n "${E2E_APP_PID:-}" ] && e2e_stop "$E2E_APP_PID"
    e2e_bus_start
}
escape()
{
    local w
    w=$(e2e_main_window) || return 0
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key Escape
    e2e_wait 20 e2e_no_main_window || e2e_fail "Esc did not hide the window into the tray"
}

# "X Y W H" of our balloon: the visible window of ours of the tooltip type
# (the pointer is kept off the icon, whose tooltip is one too).
balloon()
{
    local id
    for id in $(xdotool search --onlyvisible --class sentinax 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
        xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
            /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
        return 0
    done
    return 1
}
# Each test of a place waits for a new file's balloon, with the pointer far
# from every place a balloon should be.
n=0
new_balloon()
{
    n=$((n + 1))
    xdotool mousemove 400 400
    : >"$watched/f$n.txt"
}
below_panel_end() { read -r x y w h < <(balloon) && [ "$y" -ge 28 ] && [ "$y" -le 40 ] && [ $((x + w)) -ge $((screen_w - 2)) ]; }
screen_corner()
{
    read -r x y w h < <(balloon) && [ $((y + h)) -ge $((screen_h - 10)) ] && [ $((x + w)) -ge $((screen_w - 2)) ]
}
# Below the docked icon and across its centre: its right edge just past the
# centre, or its left edge at the screen's where that would push it off.
below_icon()
{
    read -r x y w h < <(balloon) || return 1
    [ "$y" -ge 28 ] && [ "$y" -le 40 ] && [ "$x" -le "$ix" ] && [ $((x + w)) -ge "$ix" ] &&
        { [ "$x" -eq 0 ] || [ $((x + w)) -le $((ix + 20)) ]; }
}
# The window shows SECONDS or more after now, and not before.
shows_after()
{
    local from=$SECONDS
    e2e_wait 30 e2e_main_window || e2e_fail "$2: the window did not show"
    [ $((SECONDS - from)) -ge "$1" ] || e2e_fail "$2: the window showed before the no-tray delay"
    e2e_alive "$E2E_APP_PID" || e2e_fail "$2: the program ended"
}
stays_hidden()
{
    sleep 7
    e2e_no_main_window || e2e_fail "$1: the window showed"
}

# 1. Both trays before the program.
restart
panel_start
watcher_start
e2e_app_start
e2e_wait 30 registered || e2e_fail "both trays up: the icon registered no item with the host"
sleep 2
docked && e2e_fail "both trays up: the icon docked in the XEmbed panel as well"
new_balloon
e2e_wait 20 below_panel_end || e2e_fail "both trays up: the balloon is not at the panel's end: $(balloon || echo none)"
e2e_shot item-balloon-at-panel-end
# Another program's notification clicked, the signal sent to everyone, and
# another's closed: neither shows the window, and our burst goes on.
e2e_service_start notify "$probe" notifications body,actions
notifier=$E2E_SERVICE_PID
: >"$watched/burst1.txt"
e2e_wait 30 more_calls_than 0 || e2e_fail "no notification once a service came"
id=$(field id "$(last)")
control org.sentinax.Test.Invoke uint32:$((id + 1000)) string:everyone
control org.sentinax.Test.Close uint32:$((id + 1000))
sleep 1.5
e2e_no_main_window || e2e_fail "another program's notification clicked showed the window"
: >"$watched/burst2.txt"
e2e_wait 30 more_calls_than 1 || e2e_fail "no notification for the burst's second file"
case "$(last)" in *" replaces=$id "*"body=новый burst2.txt\\nи ещё "*) ;; *) e2e_fail "another's notification ended our burst: $(last)" ;; esac
e2e_stop "$notifier"
# The icon's tray is the host: with it gone the window shows, the panel or not.
e2e_stop "$watcher"
shows_after 4 "both trays up, the host gone"

# 2. The panel after the program, the host after the panel.
restart
panel_stop
e2e_app_start
panel_start
e2e_wait 30 docked || e2e_fail "panel after the program: the icon did not dock"
read -r ix iy < <(e2e_tray_icon)
escape
new_balloon
e2e_wait 20 below_icon || e2e_fail "docked: the balloon is not at the icon ($ix $iy): $(balloon || echo none)"
e2e_shot docked-balloon-at-icon
watcher_start
sleep 2
registered && e2e_fail "panel after the program: the docked icon registered an item with a later host"
e2e_stop "$watcher"
stays_hidden "docked, the host gone"
panel_stop
shows_after 4 "docked, the panel gone"

# 3. The host after the program, the panel after the host.
restart
e2e_app_start
watcher_start
e2e_wait 30 registered || e2e_fail "host after the program: no item registered"
escape
new_balloon
e2e_wait 20 screen_corner || e2e_fail "an item without a panel: the balloon is not in the screen's corner: $(balloon || echo none)"
e2e_shot item-balloon-at-screen-corner
panel_start
sleep 2
docked && e2e_fail "host after the program: the icon docked in a later panel as well"
new_balloon
e2e_wait 20 below_panel_end || e2e_fail "an item, the panel later: the balloon is not at the panel's end: $(balloon || echo none)"
panel_stop
stays_hidden "an item, the panel gone"
e2e_stop "$watcher"
shows_after 4 "an item, the host gone"
echo "ok: the icon's tray on three orders of the trays; the balloon at its place on each; another's notification ignored; screenshots in $E2E_SHOTS"
