#!/usr/bin/env bash
# A pause from the tray menu on both roads a tray takes: the XEmbed tray
# (trayer, its menu opened with the mouse) and a StatusNotifier host (a
# stand-in watcher on a bus of the test's own, the menu read and clicked as a
# panel does it, through DBusMenu). While paused the icon is grey, its tooltip
# says so, the menu offers "Продолжить слежение", and a new file starts no
# command; after the resume a new file does, and the one of the pause still
# does not.
# Usage: PauseTest.sh SENTINAX-EXECUTABLE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
probe=$2
[ -n "${3:-}" ] && { E2E_SHOTS=$3; mkdir -p "$E2E_SHOTS"; }
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"

e2e_desktop_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
settings()
{
    e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbShowBallon=1 cbAnimation=1 cbShowLog=1 \
        -- Name=T "Dir=$watched/" Ext=.txt 'RunFile=touch "[Dir][FileName].seen"' HideRunFile=0
}
seen() { test -e "$watched/$1.seen"; }

# The largest colour saturation (0 to 1) among the icon's pixels on screen.
saturation()
{
    convert "$1" -crop "16x16+$(($2 - 8))+$(($3 - 8))" +repage -colorspace HSL -channel G -separate \
        -format '%[fx:maxima]' info:
}
# The panel's own background is faintly tinted (about 0.1); the icon's colours
# are strong (1).
saturated() { e2e_shot icon-now && awk -v s="$(saturation "$E2E_SHOTS/icon-now.png" "$ix" "$iy")" "BEGIN { exit !(s $1) }"; }
grey_icon() { saturated '< 0.3'; }
colour_icon() { saturated '> 0.6'; }

# The XEmbed road. The menu: "Файлы", "Типы файлов", "Настройки", the pause
# (the help file is missing, so its item is hidden), "Выход".
settings
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"
read -r ix iy < <(e2e_tray_icon)
e2e_wait 20 colour_icon || e2e_fail "the icon is not in colour at the start"
: >"$watched/before.txt"
e2e_wait 30 seen before.txt || e2e_fail "no command for a file before the pause"

e2e_open_menu "$ix" "$iy"
e2e_shot menu-watching
xdotool key Down Down Down Down Return
e2e_wait 20 grey_icon || e2e_fail "the icon did not turn grey when paused"
: >"$watched/during.txt"
sleep 2 # as below: nothing tells when the paused program has read it
e2e_open_menu "$ix" "$iy"
e2e_shot menu-paused
cp "$E2E_SHOTS/icon-now.png" "$E2E_SHOTS/icon-paused.png"
xdotool key Down Down Down Down Return
e2e_wait 20 colour_icon || e2e_fail "the icon did not come back in colour on resuming"
: >"$watched/after.txt"
e2e_wait 30 seen after.txt || e2e_fail "no command for a file after the resume"
! seen during.txt || e2e_fail "a file made during the pause started its command"
e2e_stop "$E2E_APP_PID"

# The StatusNotifier road: the same menu, as a panel reads it.
e2e_bus_start
e2e_service_start watcher "$probe" watcher
rm -f "$watched"/*
settings
e2e_app_start
e2e_wait 30 e2e_sni_item || e2e_fail "the icon did not register with the StatusNotifier watcher"
property()
{
    dbus-send --session --print-reply --dest="$(e2e_sni_item)" /StatusNotifierItem \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1"
}
menu=$(property Menu | grep -o '/[A-Za-z0-9_/]*' | head -1)
[ -n "$menu" ] || e2e_fail "the icon names no menu"
layout()
{
    dbus-send --session --print-reply --dest="$(e2e_sni_item)" "$menu" com.canonical.dbusmenu.GetLayout \
        int32:0 int32:-1 array:string:
}
# The id of the menu item labelled $1: GetLayout gives each item's id, then
# its properties, "label" among them.
item_id()
{
    layout | awk -v want="$1" '
        /struct \{/ { getline; if ($1 == "int32") id = $2 }
        /string "label"/ { getline; if (index($0, "\"" want "\"")) { print id; found = 1; exit } }
        END { exit !found }'
}
click()
{
    dbus-send --session --print-reply --dest="$(e2e_sni_item)" "$menu" com.canonical.dbusmenu.Event \
        "int32:$1" string:clicked variant:int32:0 uint32:0 >/dev/null
}
: >"$watched/before.txt"
e2e_wait 30 seen before.txt || e2e_fail "no command for a file before the pause (StatusNotifier)"
e2e_wait 20 item_id "Приостановить слежение" >/dev/null || e2e_fail "the panel's menu has no pause: $(layout)"
click "$(item_id "Приостановить слежение")"
e2e_wait 20 item_id "Продолжить слежение" >/dev/null || e2e_fail "the panel's menu offers no resume: $(layout)"
paused_tip() { property ToolTip | grep -q "слежение приостановлено"; }
e2e_wait 20 paused_tip || e2e_fail "the tooltip does not say paused: $(property ToolTip)"
layout >"$E2E_SHOTS/statusnotifier-menu-paused.txt"
: >"$watched/during.txt"
# Nothing tells when a paused program has read the change: a moment for it.
sleep 2
click "$(item_id "Продолжить слежение")"
e2e_wait 20 item_id "Приостановить слежение" >/dev/null || e2e_fail "the panel's menu did not go back to the pause"
e2e_wait 20 eval '! paused_tip' || e2e_fail "the tooltip still says paused"
: >"$watched/after.txt"
e2e_wait 30 seen after.txt || e2e_fail "no command for a file after the resume (StatusNotifier)"
! seen during.txt || e2e_fail "a file made during the pause started its command (StatusNotifier)"
echo "ok: paused and resumed from the tray menu on the XEmbed and StatusNotifier roads; screenshots in $E2E_SHOTS"
