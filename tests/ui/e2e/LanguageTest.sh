#!/usr/bin/env bash
# The window in the user's language, on a real desktop: the same settings
# file shown under LANG=ru_RU.UTF-8 and under LANG=en_US.UTF-8. Each page and
# the tray menu look different in the two, so the English came from the
# translation the program loaded; a file type on a missing folder is greyed,
# and a command that cannot start is logged with a warning balloon.
# Usage: LanguageTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_desktop_start
e2e_app_install "$1"
watched="$E2E_TMP/watched"
mkdir -p "$watched"
ini="$E2E_APP_DIR/Lookouts.ini"
write_ini()
{
    e2e_write_settings "$ini" cbDontClose=1 cbShowBallon=1 cbRun=1 cbShowError=0 cbAnimation=0 cbAutoLoad=0 \
        cbShowLog=1 cbTryConnect=1 \
        -- Name=Notes "Dir=$watched/" Ext=.txt "RunFile=$E2E_TMP/no-such-program [FileName]" HideRunFile=0 \
        -- Name=Gone "Dir=$E2E_TMP/missing/" Ext=.txt RunFile= HideRunFile=0
}
shot_unlike() { e2e_shot "$1"; ! cmp -s "$E2E_SHOTS/$1.png" "$E2E_SHOTS/$2.png"; }

# One run in language $1 (ru or en): screenshots $1-page0 .. $1-page2, $1-menu.
run_in()
{
    local lang=$1 file=$2 windows
    write_ini
    # Only the program's: the locales need not be generated on this machine,
    # and the tools here would complain of one that is not.
    local locale=ru_RU.UTF-8
    [ "$lang" = en ] && locale=en_US.UTF-8
    (exec env LANG=$locale LANGUAGE= "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app-$lang.log" 2>&1) &
    E2E_APP_PID=$!
    E2E_PIDS+=($E2E_APP_PID)
    e2e_wait 30 e2e_tray_icon || e2e_fail "$lang: the icon did not embed in the tray"
    read -r ix iy < <(e2e_tray_icon)
    e2e_click "$ix" "$iy" 1
    e2e_wait 20 e2e_main_window || e2e_fail "$lang: a left click did not show the window"
    w=$(e2e_main_window)
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    # The menu first: a balloon later lies over the icon.
    windows=$(e2e_visible_count)
    e2e_open_menu "$ix" "$iy"
    sleep 0.5
    e2e_shot "$lang-menu"
    # Closed by its first item, "Файлы" (an Esc let go over page 0 would hide
    # the window).
    xdotool key Down Return
    e2e_wait 20 e2e_visible_exactly "$windows" || e2e_fail "$lang: the menu stayed open"
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    windows=$(e2e_visible_count)
    : >"$watched/$file"
    # The new file's balloon, then the warning for its command.
    e2e_wait 20 e2e_visible_more_than "$windows" || e2e_fail "$lang: no balloon"
    # The tray shows the warning first and the file's balloon a second later.
    e2e_shot "$lang-warning"
    sleep 2
    e2e_shot "$lang-page0"
    xdotool key --delay 80 ctrl+Tab
    e2e_wait 20 shot_unlike "$lang-page1" "$lang-page0" || e2e_fail "$lang: Ctrl+Tab did not show page 1"
    xdotool key --delay 80 ctrl+Tab
    e2e_wait 20 shot_unlike "$lang-page2" "$lang-page1" || e2e_fail "$lang: Ctrl+Tab did not show page 2"
    kill -TERM "$E2E_APP_PID"
    timeout 20 tail --pid="$E2E_APP_PID" -f /dev/null || e2e_fail "$lang: SIGTERM did not end the program"
    wait "$E2E_APP_PID" 2>/dev/null || true
    e2e_wait 20 e2e_no_main_window || e2e_fail "$lang: the window stayed"
}

run_in ru a.txt
run_in en b.txt
for shot in page0 page1 page2 menu; do
    cmp -s "$E2E_SHOTS/ru-$shot.png" "$E2E_SHOTS/en-$shot.png" && e2e_fail "$shot looks the same in Russian and English"
done
echo "ok: three pages and the tray menu in Russian and in English; screenshots in $E2E_SHOTS"
