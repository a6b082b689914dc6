#!/usr/bin/env bash
# The real program under Xvfb, installed in a folder whose name holds a blank
# and brackets: a first start removes an old autostart entry, ticking
# "Автозагрузка с Windows" writes the entry and the settings file, unticking
# removes it, an autostart folder that is a file and a settings file that is
# a folder each show their warning (the clicked box goes back after the
# second), and "Выход" then saves silently and ends with code 0.
# Usage: OptionsTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
E2E_APP_DIR="$E2E_TMP/my apps (1)"
mkdir -p "$E2E_APP_DIR"
mv "$E2E_TMP/app/sentinax" "$E2E_APP_DIR/sentinax"
ini="$E2E_APP_DIR/Lookouts.ini"
autostart="$XDG_CONFIG_HOME/autostart"
entry="$autostart/sentinax.desktop"
mkdir -p "$autostart"
printf '[Desktop Entry]\nType=Application\nName=Sentinax\nExec=/old/place/sentinax\n' >"$entry"

e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
# All options load off at the first start, and the entry goes with it.
e2e_wait 20 test ! -e "$entry" || e2e_fail "the first start left the old autostart entry"

e2e_open_menu "$ix" "$iy"
xdotool key Down Down Down Return
e2e_wait 20 e2e_main_window || e2e_fail "\"Настройки\" did not show the window"
w=$(e2e_main_window)
eval "$(xdotool getwindowgeometry --shell "$w")"
# The check boxes of the options page, one per line under the banner, whose
# height follows the font: found as the runs of white inside their boxes, down
# the column just inside the boxes' left edge (left of any tick). A click on a
# caption toggles its box.
box_rows()
{
    import -window root "$E2E_TMP/options.png"
    convert "$E2E_TMP/options.png" -crop "1x$HEIGHT+$((X + 7))+$Y" -depth 8 txt:- |
        awk 'NR > 1 { split($1, a, /[,:]/); white = ($3 == "#FFFFFF")
                      if (white && !run) { start = a[2]; run = 1 }
                      if (!white && run) { if (a[2] - start >= 8) print int((start + a[2]) / 2); run = 0 } }'
}
e2e_wait 20 test "$(box_rows | wc -l)" -eq 8 || e2e_fail "not 8 check boxes on the options page: $(box_rows | tr '\n' ' ')"
mapfile -t rows < <(box_rows)
option_click()
{
    e2e_click $((X + 60)) $((Y + rows[$1])) 1
}
has_line() { grep -qxF "$2"$'\r' "$1"; }

option_click 5
e2e_wait 20 test -f "$entry" || e2e_fail "ticking autostart wrote no entry"
expected=$(printf '[Desktop Entry]\nType=Application\nName=Sentinax\nExec="%s"\n' "$E2E_APP_DIR/sentinax")
[ "$(cat "$entry")" = "$expected" ] || e2e_fail "the entry reads: $(cat "$entry")"
e2e_wait 20 has_line "$ini" cbAutoLoad=1 || e2e_fail "the settings file lacks cbAutoLoad=1"
for key in cbDontClose cbShowBallon cbRun cbShowError cbAnimation cbShowLog cbTryConnect; do
    has_line "$ini" "$key=0" || e2e_fail "the settings file lacks $key=0"
done
e2e_shot options-autostart

option_click 5
e2e_wait 20 test ! -e "$entry" || e2e_fail "unticking autostart left the entry"
e2e_wait 20 has_line "$ini" cbAutoLoad=0 || e2e_fail "unticking autostart did not save cbAutoLoad=0"

warning() { xdotool search --onlyvisible --name '^Внимание!$' 2>/dev/null | head -1; }
answer_warning()
{
    e2e_wait 20 warning || e2e_fail "no warning showed ($1)"
    e2e_shot "$2"
    local box
    box=$(warning)
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    e2e_wait 20 sh -c '! xdotool search --onlyvisible --name "^Внимание!$" | grep -qx '"$box" ||
        e2e_fail "the warning did not close ($1)"
}

# An autostart folder that is a file: the first warning, and the save goes on.
rmdir "$autostart"
echo "not a folder" >"$autostart"
option_click 5
answer_warning "autostart folder is a file" warning-autostart
e2e_wait 20 has_line "$ini" cbAutoLoad=1 || e2e_fail "the save stopped after the autostart warning"
sleep 0.5
[ -z "$(warning)" ] || e2e_fail "a second warning followed the autostart warning"

rm "$autostart"
mkdir "$autostart"
option_click 5
e2e_wait 20 has_line "$ini" cbAutoLoad=0 || e2e_fail "unticking autostart again did not save"

# A settings file that is a folder: the second warning, once. The clicked box
# goes back by itself, and nothing else is reloaded from a file that cannot be
# read.
cp "$ini" "$E2E_TMP/saved.ini"
rm "$ini"
mkdir "$ini"
option_click 2
answer_warning "settings file is a folder" warning-settings
sleep 0.5
[ -z "$(warning)" ] || e2e_fail "a second warning followed the failed save"
e2e_shot options-after-warning

# The file is back: the same box, clicked again, is ticked (it went back) and
# the save writes it.
rmdir "$ini"
cp "$E2E_TMP/saved.ini" "$ini"
option_click 2
e2e_wait 20 has_line "$ini" cbRun=1 || e2e_fail "the box clicked after the failed save did not save cbRun=1"
[ -z "$(warning)" ] || e2e_fail "a warning showed for a file that can be written"

e2e_open_menu "$ix" "$iy"
xdotool key Up Return
code=0
timeout 20 tail --pid="$E2E_APP_PID" -f /dev/null || e2e_fail "\"Выход\" did not end the program (a message box?)"
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "\"Выход\" ended with code $code"
echo "ok: autostart entry written and removed, both warnings, silent exit; screenshots in $E2E_SHOTS"
