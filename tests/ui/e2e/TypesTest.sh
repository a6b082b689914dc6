#!/usr/bin/env bash
# The file-type editor of the real program under Xvfb: a new file type typed
# into the editors with the keyboard and added; a matching file made in its
# folder starts its command, one whose name "Кроме" leaves out does not; its
# mask changed, then the entry deleted; the
# folder field red for a missing folder. Each step is checked in the settings
# file and on screen.
# Usage: TypesTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
ini="$E2E_APP_DIR/Lookouts.ini"
e2e_write_settings "$ini" cbShowBallon=1 cbShowError=1 cbShowLog=1
e2e_app_start

e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)

# The menu's "Типы файлов" shows the editor's page.
e2e_open_menu "$ix" "$iy"
xdotool key Down Down Return
e2e_wait 20 e2e_main_window || e2e_fail "\"Типы файлов\" did not show the window"
win=$(e2e_main_window)
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X wy=$Y
sleep 0.3

# Places in the window: the list of file types fills the left half, its first
# row is under the page buttons; the folder field is the first editor.
list_x=$((wx + 60)) row0_y=$((wy + 45)) empty_y=$((wy + 200))

# The folder field's text in red: pixels of full red with equal green and
# blue below half (the text's smoothed edges mix red with the white field).
red_pixels()
{
    convert "$1" -crop "190x24+$((wx + 212))+$((wy + 40))" +repage \
        -fx 'r > 0.99 && g < 0.5 && abs(g - b) < 0.02 ? 1 : 0' -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Dark pixels (text) where the first rows of the page's list are.
list_ink()
{
    convert "$1" -crop "150x70+$((wx + 2))+$((wy + 28))" +repage \
        -fx 'r < 0.5 && g < 0.5 && b < 0.5 ? 1 : 0' -format '%[fx:int(mean*w*h+0.5)]' info:
}

# A balloon: Qt's own window of the tooltip type, taller than a hint.
e2e_balloon()
{
    local id h
    for id in $(xdotool search --onlyvisible --class sentinax 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
        h=$(xwininfo -id "$id" | awk '/Height:/ { print $2 }')
        [ "${h:-0}" -gt 60 ] && return 0
    done
    return 1
}

# Takes screenshot NAME until "CHECK NAME.png" holds, for at most 20 seconds:
# a loaded machine may paint late.
shot_until()
{
    local name=$1; shift
    local deadline=$((SECONDS + 20))
    while :; do
        e2e_shot "$name"
        "$@" "$E2E_SHOTS/$name.png" && return 0
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.2
    done
}
is_red() { [ "$(red_pixels "$1")" -gt 20 ]; }
not_red() { [ "$(red_pixels "$1")" -eq 0 ]; }
has_rows() { [ "$(list_ink "$1")" -gt 50 ]; }
no_rows() { [ "$(list_ink "$1")" -eq 0 ]; }

# The page buttons under the window's top edge.
page_button() { e2e_click $((wx + 40 + 90 * $1)) $((wy + 12)) 1; sleep 0.3; }

# Focus the list (a click on no row), then Tab to the editors in their order:
# edDir, Button1, cbSubtree, edName, edExt, edExclude, cbHideRun, edRun,
# Button2, cbWaitWritten, bNew, bSave, bDelete.
focus_list()
{
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    e2e_click "$list_x" "${1:-$empty_y}" 1
    sleep 0.2
}
replace_text() { xdotool key ctrl+a; xdotool type --delay 20 "$1"; }

focus_list
xdotool key Tab
replace_text "$E2E_TMP/missing/"
shot_until types-missing-folder is_red || e2e_fail "a missing folder is not shown in red"
replace_text "$watched"
shot_until types-typed-folder not_red || e2e_fail "an existing folder is still red"
xdotool key Tab Tab Tab
# Latin letters: xdotool types others by remapping a spare key, which a
# loaded machine can read before the new mapping arrives.
replace_text "Reports e2e"
xdotool key Tab
replace_text ".rep"
xdotool key Tab
replace_text "skip*;~\$*"
xdotool key Tab Tab
replace_text 'touch "[Dir][FileName].seen"'
sleep 0.3
e2e_shot types-typed
# Button2, cbWaitWritten, cbCatchUp, then "Добавить".
xdotool key Tab Tab Tab Tab space
e2e_wait 20 grep -q '^Name=Reports e2e' "$ini" || e2e_fail "\"Добавить\" did not save the new entry"
grep -q "^Dir=$watched/"$'\r'"\$" "$ini" || e2e_fail "the folder was not saved with its trailing slash"
grep -q '^Ext=.rep' "$ini" || e2e_fail "the mask was not saved"
grep -q '^RunFile=touch "\[Dir\]\[FileName\].seen"' "$ini" || e2e_fail "the command line was not saved"
grep -q '^Exclude=skip\*;~\$\*'$'\r''$' "$ini" || e2e_fail "the name patterns of \"Кроме\" were not saved"
grep -q '^Count=1' "$ini" || e2e_fail "Count is not 1 after the add"
shot_until types-added has_rows || e2e_fail "the new entry's row is not shown"

# The new entry watches its folder: a matching file starts its command, and
# the names left out, made first, do not.
touch "$watched/skip-me.rep" "$watched/~\$lock.rep" "$watched/first.rep"
e2e_wait 30 test -e "$watched/first.rep.seen" || e2e_fail "the new entry did not start its command for first.rep"
[ ! -e "$watched/skip-me.rep.seen" ] || e2e_fail "a name that \"Кроме\" leaves out started the command"
[ ! -e "$watched/~\$lock.rep.seen" ] || e2e_fail "a lock file's name that \"Кроме\" leaves out started the command"
e2e_wait 20 e2e_balloon || e2e_fail "no balloon for first.rep"
e2e_shot balloon
page_button 0
shot_until files-row has_rows || e2e_fail "first.rep is not listed on the files page"
page_button 1

# "Изменить": the row loads into the editors on a click; a new mask.
focus_list "$row0_y"
xdotool key Tab Tab Tab Tab Tab
replace_text ".log"
# edExclude, cbHideRun, edRun, Button2, cbWaitWritten, cbCatchUp, bNew, then "Изменить".
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab space
e2e_wait 20 grep -q '^Ext=.log' "$ini" || e2e_fail "\"Изменить\" did not save the new mask"
grep -q '^Name=Reports e2e' "$ini" || e2e_fail "the change lost the name loaded from the row"
grep -q '^Exclude=skip' "$ini" || e2e_fail "the change lost the name patterns loaded from the row"
grep -q '^Count=1' "$ini" || e2e_fail "Count is not 1 after the change"
sleep 0.3
e2e_shot types-changed
# The old mask no longer starts the command, the new one does. The .rep file
# is made first: once the .log file's command has run, its event was handled.
touch "$watched/second.rep" "$watched/second.log"
e2e_wait 30 test -e "$watched/second.log.seen" || e2e_fail "the changed entry did not start its command for second.log"
[ ! -e "$watched/second.rep.seen" ] || e2e_fail "the old mask still starts the command"

# "Удалить" with the row selected.
focus_list "$row0_y"
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space
e2e_wait 20 grep -q '^Count=0' "$ini" || e2e_fail "\"Удалить\" did not save Count=0"
grep -q '^Name=' "$ini" && e2e_fail "the deleted entry is still in the settings file"
shot_until types-deleted no_rows || e2e_fail "the deleted entry's row is still shown"

# A balloon may cover the tray icon: end as the session does.
kill -TERM "$E2E_APP_PID"
timeout 20 tail --pid="$E2E_APP_PID" -f /dev/null || e2e_fail "the program did not end"
code=0
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "the program ended with code $code"
grep -q '^Count=0' "$ini" || e2e_fail "the closing save brought an entry back"
echo "ok: typed, added, watched with its row and balloon, changed, deleted; screenshots in $E2E_SHOTS"
