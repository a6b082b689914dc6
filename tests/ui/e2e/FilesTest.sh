#!/usr/bin/env bash
# Detected files on a real desktop: a settings file with one entry on a
# temporary folder; a file created there shows its row, its log line and a
# balloon; the tray icon keeps still while the files page shows and blinks for
# a file that comes while another page shows, until the files page is back; a
# rename and a removal update the list.
# Usage: FilesTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbDontClose=1 cbShowBallon=1 cbRun=1 cbShowError=0 cbAnimation=1 cbAutoLoad=0 cbShowLog=1 \
    cbTryConnect=1 \
    -- "Name=Текстовый документ" "Dir=$watched/" Ext=.txt RunFile= HideRunFile=0
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)

# The rows of lbFiles, the upper left of the page under the tab buttons, as
# an image of the window's own.
list_shot()
{
    import -window "$w" -crop 150x110+6+25 +repage "$E2E_SHOTS/$1.png"
}
differs() { ! cmp -s "$E2E_SHOTS/$1.png" "$E2E_SHOTS/$2.png"; }
list_changes_from()
{
    list_shot now
    differs now "$1"
}
# True once two pictures in a row are the same: the window has painted.
list_settled()
{
    list_shot settle-b
    if [ -f "$E2E_SHOTS/settle-a.png" ] && ! differs settle-a settle-b; then return 0; fi
    mv "$E2E_SHOTS/settle-b.png" "$E2E_SHOTS/settle-a.png"
    return 1
}

# The window up on page 0 with an empty list.
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_main_window || e2e_fail "a left click did not show the window"
w=$(e2e_main_window)
# The pointer leaves the icon, and the icon's tooltip goes (the icon and the
# window stay): shown beside the icon after the pointer has moved on it, that
# tooltip covers a corner of the icon's picture below and counts as a window
# of ours, so its coming or its going in the look for a still icon read as
# blinking.
xdotool mousemove 0 0
e2e_wait 20 e2e_visible_exactly 2 || e2e_fail "the icon's tooltip did not go once the pointer left"
e2e_wait 20 list_settled || e2e_fail "the window does not settle"
list_shot empty
e2e_shot screen-empty

before=$(e2e_visible_count)
: >"$watched/a.txt"
balloon_up() { [ "$(e2e_visible_count)" -gt "$before" ]; }
e2e_wait 20 balloon_up || e2e_fail "no balloon for the new file"
e2e_wait 20 list_changes_from empty || e2e_fail "no row for the new file"
list_shot added
e2e_shot screen-added # the balloon too

# The window shows the files page: the user sees the new row, and the tray
# icon keeps still (it alternates its frames once a second when it blinks).
icon_shot() { import -window root -crop 22x22+$((ix - 11))+$((iy - 11)) +repage "$E2E_SHOTS/$1.png"; }
icon_shot icon-still
icon_changed() { icon_shot icon-b; differs icon-still icon-b; }
e2e_wait 3 icon_changed && e2e_fail "the tray icon blinks while the files page shows"

# On another page a new file makes it blink; the files page coming into sight
# stops it.
eval "$(xdotool getwindowgeometry --shell "$w")"
e2e_click $((X + 211)) $((Y + 12)) 1 # "Настройки"
: >"$watched/z.txt"
e2e_wait 5 icon_changed || e2e_fail "the tray icon does not animate for a file while another page shows"
e2e_shot screen-blinking
e2e_click $((X + 42)) $((Y + 12)) 1 # " Файлы "
icon_still() { icon_shot icon-b; ! differs icon-still icon-b; }
e2e_wait 5 icon_still || e2e_fail "the tray icon goes on blinking on the files page"
e2e_wait 3 icon_changed && e2e_fail "the tray icon started again on the files page"
list_shot with-z
rm "$watched/z.txt"
e2e_wait 20 list_changes_from with-z || e2e_fail "the row of z.txt did not go"
# The list has the focus now: the picture the rename is compared with.
e2e_wait 20 list_settled || e2e_fail "the window does not settle"
list_shot added

# A rename into a name a markup reader would take for a tag.
mv "$watched/a.txt" "$watched/b & <c>.txt"
e2e_wait 20 list_changes_from added || e2e_fail "the rename did not change the list"
list_shot renamed
e2e_shot screen-renamed

rm "$watched/b & <c>.txt"
e2e_wait 20 list_changes_from renamed || e2e_fail "the removal did not change the list"
list_shot removed
e2e_shot screen-removed
differs removed empty && e2e_fail "the list is not empty again after the removal"
differs renamed added || e2e_fail "the renamed row looks like the first one"

kill -TERM "$E2E_APP_PID"
code=0
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "SIGTERM ended the program with code $code"
echo "ok: row, log, balloon for a new file, the icon blinking only while the files are out of sight; rename and removal; screenshots in $E2E_SHOTS"
