#!/usr/bin/env bash
# The real program under Xvfb with a tray host: the icon embeds, a left click
# shows the window and a second hides it, the menu's "Настройки" shows the
# options page, Esc on page 0 hides, "Выход" ends with code 0 and leaves the
# settings file.
# Usage: TrayTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
mkdir -p "$E2E_TMP/watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" \
    -- "Name=Текстовый документ" "Dir=$E2E_TMP/watched/" Ext=.txt RunFile= HideRunFile=0
e2e_app_start

e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
e2e_no_main_window || e2e_fail "the window shows at start"
e2e_shot tray

# A second start of the same user ends at once with 0, with or without a
# display, and leaves the first running.
windows=$(xdotool search --class sentinax | wc -l)
for display in "$DISPLAY" ""; do
    code=0
    DISPLAY=$display timeout 20 "$E2E_APP_DIR/sentinax" >"$E2E_TMP/second.log" 2>&1 || code=$?
    [ "$code" -eq 0 ] || e2e_fail "a second start (DISPLAY='$display') ended with $code"
    e2e_alive "$E2E_APP_PID" || e2e_fail "the first instance ended with the second"
done
[ "$(xdotool search --class sentinax | wc -l)" -eq "$windows" ] || e2e_fail "a second start left a window or an icon"
e2e_no_main_window || e2e_fail "a second start showed a window"

e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_main_window || e2e_fail "a left click did not show the window"
e2e_shot page0
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_no_main_window || e2e_fail "a second left click did not hide the window"

# The menu: "Файлы", "Типы файлов", "Настройки", ("Файл помощи" hidden),
# "Приостановить слежение", "Выход".
e2e_open_menu "$ix" "$iy"
e2e_shot menu
xdotool key Down Down Down Return
e2e_wait 20 e2e_main_window || e2e_fail "\"Настройки\" did not show the window"
# Taken again until the new page is painted, which a loaded machine does late.
shot_unlike() { e2e_shot "$1"; ! cmp -s "$E2E_SHOTS/$1.png" "$E2E_SHOTS/$2.png"; }
e2e_wait 20 shot_unlike page2 page0 || e2e_fail "page 0 looks like page 2"
# Esc on the options page leaves the window up.
xdotool key Escape
sleep 0.5
e2e_main_window >/dev/null || e2e_fail "Esc on page 2 hid the window"

e2e_open_menu "$ix" "$iy"
xdotool key Down Down Return
e2e_wait 20 e2e_visible_exactly 2 || e2e_fail "the menu stayed open"
e2e_wait 20 shot_unlike page1 page2 || e2e_fail "page 1 looks like page 2"
e2e_open_menu "$ix" "$iy"
xdotool key Down Return
e2e_wait 20 e2e_visible_exactly 2 || e2e_fail "the menu stayed open"
e2e_main_window >/dev/null || e2e_fail "\"Файлы\" did not show the window"
w=$(e2e_main_window)
xdotool windowfocus --sync "$w" 2>/dev/null || true
xdotool key Escape
e2e_wait 20 e2e_no_main_window || e2e_fail "Esc on page 0 did not hide the window"

for p in 0 1; do
    cmp -s "$E2E_SHOTS/page$p.png" "$E2E_SHOTS/page2.png" && e2e_fail "page $p looks like page 2"
done

e2e_open_menu "$ix" "$iy"
xdotool key Down Down Down Down Down Return
code=0
timeout 20 tail --pid="$E2E_APP_PID" -f /dev/null || e2e_fail "\"Выход\" did not end the program"
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "\"Выход\" ended with code $code"
ini="$E2E_APP_DIR/Lookouts.ini"
[ -f "$ini" ] || e2e_fail "no settings file after \"Выход\""
grep -q "^Count=1" "$ini" || e2e_fail "the entry was not saved back"
for key in Count cbDontClose cbShowBallon cbRun cbShowError cbAnimation cbAutoLoad cbShowLog cbTryConnect; do
    grep -q "^$key=" "$ini" || e2e_fail "the settings file lacks $key"
done
# After the end a new start runs; SIGTERM ends it as "Выход" does.
rm -f "$ini"
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed after a new start"
kill -TERM "$E2E_APP_PID"
code=0
timeout 20 tail --pid="$E2E_APP_PID" -f /dev/null || e2e_fail "SIGTERM did not end the program"
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "SIGTERM ended the program with code $code"
grep -q '^cbTryConnect=' "$ini" || e2e_fail "SIGTERM did not save the settings"
echo "ok: tray, clicks, menu, Esc, second start, exit, SIGTERM; screenshots in $E2E_SHOTS"
