#!/usr/bin/env bash
# Without a tray host the program shows its window after a few seconds, so it
# is never out of reach, and Esc does not hide it; a tray that comes later
# still gets the icon. A tray that goes while the window is hidden shows the
# window after the same delay; one that comes back gets the icon again.
# With "Сворачивать при "Закрытии"" on, a close request (the message a window
# manager's close button sends) hides the window while the tray holds the
# icon; once the tray has gone, the same request ends the program with code 0
# after saving, since nothing would bring a hidden window back.
# Usage: NoTrayTest.sh SENTINAX-EXECUTABLE X-CLOSE-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
close_probe=$2
[ -n "${3:-}" ] && { E2E_SHOTS=$3; mkdir -p "$E2E_SHOTS"; }

e2e_x_start
e2e_app_install "$1"
ini="$E2E_APP_DIR/Lookouts.ini"
e2e_write_settings "$ini" cbDontClose=1
e2e_app_start
e2e_wait 60 e2e_main_window || e2e_fail "without a tray the window never showed"
e2e_shot no-tray
w=$(e2e_main_window)
xdotool windowfocus --sync "$w" 2>/dev/null || true
xdotool key Escape
sleep 1
e2e_main_window >/dev/null || e2e_fail "Esc hid the window without a tray"
e2e_tray_start
e2e_wait 60 e2e_tray_icon || e2e_fail "the icon did not embed in a tray that came later"
read -r ix iy < <(e2e_tray_icon)
e2e_shot late-tray
# The icon works as always: the window is up, a click hides it.
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_no_main_window || e2e_fail "a click on the late icon did not hide the window"

# The panel goes (a crash, a restart) while the window is hidden.
e2e_stop "$E2E_TRAY_PID"
gone=$SECONDS
e2e_wait 30 e2e_main_window || e2e_fail "the window did not show after the tray went"
[ $((SECONDS - gone)) -ge 4 ] || e2e_fail "the window showed before the delay after the tray went"
e2e_tray_start
e2e_wait 60 e2e_tray_icon || e2e_fail "the icon did not embed in the tray that came back"
read -r ix iy < <(e2e_tray_icon)
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_no_main_window || e2e_fail "a click on the icon in the tray that came back did not hide the window"
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended"

# Closed while the tray is there: hidden, and the icon brings it back.
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_main_window || e2e_fail "a click on the icon did not show the window"
"$close_probe" "$(e2e_main_window)" || e2e_fail "the close request was not sent"
e2e_wait 20 e2e_no_main_window || e2e_fail "a close with the tray there did not hide the window"
e2e_shot closed-to-tray
e2e_alive "$E2E_APP_PID" || e2e_fail "a close with the tray there ended the program"
grep -q '^cbTryConnect=' "$ini" && e2e_fail "the settings were written by a close to the tray"

# Closed after the tray went: the program ends as "Выход" ends it.
e2e_stop "$E2E_TRAY_PID"
e2e_wait 30 e2e_main_window || e2e_fail "the window did not show after the tray went"
"$close_probe" "$(e2e_main_window)" || e2e_fail "the close request was not sent"
e2e_wait_exit "$E2E_APP_PID" 30
[ "$E2E_EXIT_CODE" = 0 ] || e2e_fail "a close without a tray ended with code $E2E_EXIT_CODE"
grep -q $'^cbDontClose=1\r$' "$ini" && grep -q '^cbTryConnect=' "$ini" ||
    e2e_fail "a close without a tray did not save the settings: $(cat -v "$ini")"
echo "ok: window without a tray, icon in a late tray, in one that went and came back; closed to the tray" \
    "while there, ended after it went; screenshots in $E2E_SHOTS"
