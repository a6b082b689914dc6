#!/usr/bin/env bash
# Under a Wayland compositor with no tray and no task list (weston), a window
# closed with "Сворачивать при "Закрытии"" on could never be found again: the
# close ends the program with code 0 after saving, as "Выход" does, while
# with a StatusNotifier tray it still hides the window there. Two ways:
#  - native Wayland: weston's X11 backend in an Xvfb of the test's own, so the
#    pointer xdotool moves reaches weston as a mouse's would, and a click on
#    the close button of the window's title bar (Qt draws it) closes it;
#  - X11 under Xwayland (weston headless with --xwayland): the close request
#    weston's window manager sends from its frame's close button,
#    WM_DELETE_WINDOW, sent by x_close_probe (the headless compositor has no
#    pointer to click with).
# Exit code 77 (skipped) where weston, Xwayland or Qt's Wayland platform is
# missing.
# Usage: WaylandTest.sh SENTINAX-EXECUTABLE X-CLOSE-PROBE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
close_probe=$2
bus_probe=$3
[ -n "${4:-}" ] && { E2E_SHOTS=$4; mkdir -p "$E2E_SHOTS"; }

skip() { echo "SKIPPED: $*"; trap - EXIT; e2e_cleanup; exit 77; }
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"
for tool in weston weston-screenshooter Xwayland qtpaths6; do
    command -v $tool >/dev/null || skip "$tool is not installed (make test installs it)"
done
compgen -G "$(qtpaths6 -query QT_INSTALL_PLUGINS)/platforms/libqwayland-*.so" >/dev/null ||
    skip "Qt's Wayland platform is not installed (qt6-wayland; make test installs it)"

e2e_x_start
e2e_app_install "$1"
ini="$E2E_APP_DIR/Lookouts.ini"

# Weston as it comes, less its animations: a window that zooms in or fades
# out is not where, nor in the colours, that the pictures look for.
cat >"$E2E_TMP/weston.ini" <<EOF
[shell]
animation=none
close-animation=none
startup-animation=none
EOF

# Starts weston with the arguments given on a socket of its own, named in
# $socket once it listens; its log is $E2E_TMP/weston-NAME.log. --debug lets
# weston-screenshooter take pictures.
weston_start()
{
    local name=$1; shift
    socket="sentinax-e2e-$$-$name"
    (exec weston "$@" --use-pixman --width=1024 --height=768 --socket="$socket" --config="$E2E_TMP/weston.ini" \
        --debug --log="$E2E_TMP/weston-$name.log" 2>>"$E2E_TMP/weston-$name.log") &
    weston_pid=$!
    E2E_PIDS+=($weston_pid)
    e2e_wait 60 test -S "$XDG_RUNTIME_DIR/$socket" || e2e_fail "weston ($name) did not start"
}

# A picture of weston's screen in FILE.
weston_picture()
{
    local dir="$E2E_TMP/weston-shots"
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && WAYLAND_DISPLAY=$socket weston-screenshooter) || return 1
    mv "$dir"/*.png "$1"
}

weston_shot() { weston_picture "$E2E_SHOTS/$1.png"; }

# "X Y W H" of our window on weston's screen: the box of the window's own
# colour below weston's panel (32 pixels), which no other pixel there has.
wayland_window()
{
    weston_picture "$E2E_TMP/look.png" || return 1
    local box
    box=$(convert "$E2E_TMP/look.png" -crop 1024x736+0+32 +repage -fill black +opaque '#EFEFEF' \
        -format '%@' info:) || return 1
    [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
    [ "${BASH_REMATCH[1]}" -gt 200 ] && [ "${BASH_REMATCH[2]}" -gt 200 ] || return 1
    echo "${BASH_REMATCH[3]} $((BASH_REMATCH[4] + 32)) ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}

window_gone() { ! wayland_window; }

# Weston's X11 backend moves its pointer by how far the X pointer moves, from
# where weston's pointer was: a move to the far corner and back to 0,0 puts it
# at weston's 0,0 whatever came before, and a move from there lands on X Y.
weston_click()
{
    xdotool mousemove 1023 767
    sleep 0.1
    xdotool mousemove 0 0
    sleep 0.1
    e2e_click "$1" "$2" 1
}

expect_closed_and_saved()
{
    e2e_wait_exit "$E2E_APP_PID" 30
    [ "$E2E_EXIT_CODE" = 0 ] || e2e_fail "$1: the close ended the program with code $E2E_EXIT_CODE"
    grep -q $'^cbDontClose=1\r$' "$ini" && grep -q '^cbTryConnect=' "$ini" ||
        e2e_fail "$1: the close did not save the settings: $(cat -v "$ini")"
}

# The program under native Wayland, with "Сворачивать при "Закрытии"" on.
wayland_app_start()
{
    e2e_write_settings "$ini" cbDontClose=1
    (
        unset DISPLAY
        export QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$socket
        exec "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app.log" 2>&1
    ) &
    E2E_APP_PID=$!
    E2E_PIDS+=($E2E_APP_PID)
}

# Qt's title bar ends in the close button, 16 pixels from the window's right
# edge and 14 below its top.
click_close()
{
    local box x y w h
    box=$(wayland_window) || e2e_fail "Wayland: no window to close"
    read -r x y w h <<<"$box"
    weston_click $((x + w - 16)) $((y + 14))
}

# Weston's X11 backend takes the X pointer's moves late on a busy machine,
# so a click may land beside the button. Clicks again, at most three times,
# until CMD... holds: a close the program ignores ignores every click.
close_until()
{
    local try
    for try in 1 2 3; do
        "$@" >/dev/null 2>&1 && return 0
        click_close
        e2e_wait 10 "$@" && return 0
    done
    return 1
}

weston_start native --backend=x11-backend.so
wayland_app_start
e2e_wait 60 wayland_window || e2e_fail "Wayland: without a tray the window never showed"
weston_shot wayland-before-close
close_until e2e_gone "$E2E_APP_PID" || true
expect_closed_and_saved "Wayland"
e2e_wait 20 window_gone || e2e_fail "Wayland: the window is still on the screen"
weston_shot wayland-after-close

# With a StatusNotifier tray (a stand-in watcher with a host on a bus of the
# test's own) the same click hides the window, and the icon brings it back.
e2e_bus_start
e2e_service_start watcher "$bus_probe" watcher
wayland_app_start
e2e_wait 30 e2e_sni_item || e2e_fail "Wayland: the icon did not register with the watcher"
e2e_sni_activate
e2e_wait 20 wayland_window || e2e_fail "Wayland: the icon's Activate did not show the window"
close_until window_gone || e2e_fail "Wayland: a close with the tray there did not hide the window"
weston_shot wayland-closed-to-tray
e2e_alive "$E2E_APP_PID" || e2e_fail "Wayland: a close with the tray there ended the program"
grep -q '^cbTryConnect=' "$ini" && e2e_fail "Wayland: the settings were written by a close to the tray"
e2e_sni_activate
e2e_wait 20 wayland_window || e2e_fail "Wayland: the icon did not bring the closed window back"
e2e_stop "$E2E_APP_PID"
e2e_stop "$weston_pid"
unset DBUS_SESSION_BUS_ADDRESS

# X11 under Xwayland: weston's window manager frames the window.
weston_start xwayland --backend=headless-backend.so --xwayland
e2e_wait 60 grep -q 'xserver listening on display' "$E2E_TMP/weston-xwayland.log" ||
    e2e_fail "weston did not start Xwayland"
xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$E2E_TMP/weston-xwayland.log" | head -1)
e2e_write_settings "$ini" cbDontClose=1
export DISPLAY=$xdisplay
e2e_app_start
e2e_wait 60 e2e_main_window || e2e_fail "Xwayland: without a tray the window never showed"
weston_shot xwayland-before-close
"$close_probe" "$(e2e_main_window)" || e2e_fail "Xwayland: the close request was not sent"
expect_closed_and_saved "Xwayland"
e2e_wait 20 window_gone || e2e_fail "Xwayland: the window is still on the screen"
weston_shot xwayland-after-close
echo "ok: a close without a tray ends the program under Wayland and Xwayland; screenshots in $E2E_SHOTS"
