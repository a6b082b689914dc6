#!/usr/bin/env bash
# A StatusNotifier tray that comes after the program, as at logon: a stand-in
# watcher with a host on a session bus of the test's own, started 3 s and 9 s
# after the program. The icon registers each time and works (its Activate
# shows and hides the window); before the tray the window shows after its
# delay and Esc leaves it up; a tray that goes while the window is hidden
# shows the window, and one that comes back gets the icon again. Without any
# tray the window shows and stays reachable after Esc.
# Usage: LateTrayTest.sh SENTINAX-EXECUTABLE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
probe=$2
[ -n "${3:-}" ] && { E2E_SHOTS=$3; mkdir -p "$E2E_SHOTS"; }
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"

e2e_x_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbShowBallon=1 cbAnimation=1 \
    -- Name=T "Dir=$watched/" Ext=.txt RunFile= HideRunFile=0

# How many items the watcher has been given.
items() { grep -c '^item ' "$E2E_TMP/watcher.out" || true; }
escape()
{
    local w
    w=$(e2e_main_window) || return 0
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key Escape
}
# The program's end and a new start on a new bus, for the next case.
restart()
{
    [ -n "${E2E_APP_PID:-}" ] && e2e_stop "$E2E_APP_PID"
    e2e_bus_start
    e2e_app_start
}

for late in 3 9; do
    restart
    started=$SECONDS
    sleep "$late"
    e2e_service_start watcher "$probe" watcher
    watcher=$E2E_SERVICE_PID
    e2e_wait 30 e2e_sni_item || e2e_fail "the icon did not register with a watcher $late s late"
    if [ "$late" -lt 5 ]; then
        # A balloon with no notification service is our own window; it must
        # not swap our icon for a generic "attention" one.
        : >"$watched/new.txt"
        sleep 1.5
        status=$(dbus-send --session --print-reply --dest="$(e2e_sni_item)" /StatusNotifierItem \
            org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:Status | grep -o '"[A-Za-z]*"')
        [ "$status" = '"Active"' ] || e2e_fail "the icon's status after a balloon: $status"
        # Another program's notification clicked, the signal sent to everyone:
        # nothing of ours.
        e2e_service_start notify "$probe" notifications body,actions
        notifier=$E2E_SERVICE_PID
        sleep 0.5
        dbus-send --session --type=method_call --dest=org.freedesktop.Notifications /control \
            org.sentinax.Test.Invoke uint32:4711 string:everyone
        sleep 1.5
        e2e_no_main_window || e2e_fail "another program's notification click showed the window"
        e2e_stop "$notifier"
        # The tray came before the delay ran out: the window stays hidden.
        sleep $((started + 7 - SECONDS > 0 ? started + 7 - SECONDS : 0))
        e2e_no_main_window || e2e_fail "the window showed although a tray came after $late s"
        e2e_sni_activate
        e2e_wait 20 e2e_main_window || e2e_fail "the icon's Activate did not show the window"
    else
        e2e_main_window >/dev/null || e2e_fail "the window did not show before the tray came after $late s"
        e2e_shot "late-tray-$late"
    fi
    escape
    e2e_wait 20 e2e_no_main_window || e2e_fail "Esc did not hide the window into the tray that came after $late s"
    e2e_sni_activate
    e2e_wait 20 e2e_main_window || e2e_fail "the icon's Activate did not show the window again"
    e2e_sni_activate
    e2e_wait 20 e2e_no_main_window || e2e_fail "the icon's Activate did not hide the window"
done

# The tray goes while the window is hidden: the window shows after the delay.
e2e_stop "$watcher"
gone=$SECONDS
e2e_wait 30 e2e_main_window || e2e_fail "the window did not show after the tray went"
[ $((SECONDS - gone)) -ge 4 ] || e2e_fail "the window showed before the delay after the tray went"
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended with its tray"
# It comes back: the icon registers again, once.
e2e_service_start watcher "$probe" watcher
e2e_wait 30 e2e_sni_item || e2e_fail "the icon did not register with the watcher that came back"
sleep 1
[ "$(items)" -eq 1 ] || e2e_fail "the icon registered $(items) times with the watcher that came back"
escape
e2e_wait 20 e2e_no_main_window || e2e_fail "Esc did not hide into the tray that came back"

# No tray at all: the window shows, and Esc does not hide it where nothing
# would bring it back.
e2e_stop "$E2E_SERVICE_PID"
restart
e2e_wait 30 e2e_main_window || e2e_fail "without a tray the window never showed"
e2e_shot no-tray-at-all
escape
sleep 1
e2e_main_window >/dev/null || e2e_fail "Esc hid the window without a tray"
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended"
echo "ok: StatusNotifier tray 3 s and 9 s late, gone and back, none at all; screenshots in $E2E_SHOTS"
