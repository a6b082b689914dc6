#!/usr/bin/env bash
# Rows as people name their files, on a real desktop: an entry named with '&'
# and files named with '&', "&&", a line feed and 255 bytes each show as they
# are named (control characters as their pictures, a long name ending in an
# ellipsis); a right click on a row opens the row menu for that row, not for
# the one selected before; and changes lost while the program was stopped
# (the kernel's queue overflowed) are told by the log and a balloon.
# Usage: RowsTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
# "Открыть" starts xdg-open: a stand-in keeps the path it was given, byte for
# byte.
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s" "$1" >"%s/opened.tmp" && mv "%s/opened.tmp" "%s/opened"\n' \
    "$E2E_TMP" "$E2E_TMP" "$E2E_TMP" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
export PATH="$E2E_TMP/bin:$PATH"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbDontClose=1 cbShowBallon=1 cbRun=1 cbAnimation=1 cbShowLog=1 \
    -- "Name=Чертежи & схемы" "Dir=$watched/" Ext=.txt RunFile= HideRunFile=0
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
e2e_click "$ix" "$iy" 1
e2e_wait 20 e2e_main_window || e2e_fail "a left click did not show the window"
w=$(e2e_main_window)
eval "$(xdotool getwindowgeometry --shell "$w")"
quiet=$(e2e_visible_count) # the window, no balloon, no menu

# Row r of the files list: its band in the window's own picture.
row_centre() { echo "$((X + 40)) $((Y + 25 + 35 * $1 + 17))"; }
row_inked()
{
    import -window "$w" -crop "150x30+6+$((27 + 35 * $1))" +repage "$E2E_SHOTS/row.png"
    [ "$(convert "$E2E_SHOTS/row.png" -format '%[fx:standard_deviation>0.01]' info:)" = 1 ]
}

long="Длинное_имя_$(printf 'x%.0s' $(seq 229)).txt"
[ "$(printf '%s' "$long" | wc -c)" -eq 255 ] || e2e_fail "the long name is not 255 bytes"
lf=$'line\nfeed.txt'
for name in "R&D отчёт.txt" "Tom && Jerry.txt" "$lf" "$long"; do : >"$watched/$name"; done
e2e_wait 20 row_inked 3 || e2e_fail "no fourth row"
sleep 0.5 # the last balloon and the log settle
import -window "$w" "$E2E_SHOTS/rows.png"
e2e_shot screen-rows

# Row 0 selected, then a right click on row 2 and "Открыть".
read -r rx ry < <(row_centre 0)
e2e_click "$rx" "$ry" 1
before=$(e2e_visible_count)
read -r rx ry < <(row_centre 2)
e2e_click "$rx" "$ry" 3
e2e_wait 20 e2e_visible_more_than "$before" || e2e_fail "the row menu did not open"
e2e_shot screen-row-menu
xdotool key Down Return
e2e_wait 20 test -f "$E2E_TMP/opened" || e2e_fail "\"Открыть\" started nothing"
printf '%s' "$watched/$lf" | cmp -s - "$E2E_TMP/opened" ||
    e2e_fail "\"Открыть\" opened $(od -c "$E2E_TMP/opened" | head -3), not the right-clicked row"
import -window "$w" "$E2E_SHOTS/rows-after-menu.png"

# The program stops while more files come than the kernel keeps for it
# (fs.inotify.max_queued_events, 16384 by default). The balloons of the names
# above have gone first, so that a new one is the warning.
e2e_wait 30 e2e_visible_exactly "$quiet" || e2e_fail "the balloons of the new files stay up"
kill -STOP "$E2E_APP_PID"
limit=$(cat /proc/sys/fs/inotify/max_queued_events 2>/dev/null || echo 16384)
for i in $(seq $((limit + 4000))); do : >"$watched/n$i.dat"; done
kill -CONT "$E2E_APP_PID"
e2e_wait 30 e2e_visible_more_than "$quiet" || e2e_fail "no balloon for the lost changes"
sleep 0.5
e2e_shot screen-lost
import -window "$w" "$E2E_SHOTS/window-lost.png"

kill -TERM "$E2E_APP_PID"
code=0
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "SIGTERM ended the program with code $code"
echo "ok: names shown as named, the row menu acts on the right-clicked row, lost changes told; screenshots in $E2E_SHOTS"
