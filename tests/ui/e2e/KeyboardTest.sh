#!/usr/bin/env bash
# The keyboard alone: without a tray host the window shows by itself; then
# Ctrl+Tab, Tab, typing and Space add a file type on the page "Типы файлов",
# tick "Показывать лог" on the page "Настройки", and back on the first page the
# new type's file shows in the list and the log; Ctrl+Shift+Tab goes back.
# Usage: KeyboardTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }

e2e_x_start
e2e_app_install "$1"
mkdir -p "$E2E_TMP/watched"
ini="$E2E_APP_DIR/Lookouts.ini"
e2e_app_start
e2e_wait 60 e2e_main_window || e2e_fail "without a tray the window never showed"
w=$(e2e_main_window)
xdotool windowfocus --sync "$w" 2>/dev/null || true
e2e_shot keyboard-page0

keys() { xdotool key --delay 60 "$@"; sleep 0.2; }
typed() { xdotool key --delay 30 ctrl+a; xdotool type --delay 30 "$1"; }
ini_has() { grep -qx "$1"$'\r' "$ini" 2>/dev/null; }

# Page 1 opens with the focus on the list of file types; the fields follow.
keys ctrl+Tab
keys Tab                    # folder
typed "$E2E_TMP/watched/"
keys Tab Tab Tab            # "...", "С подпапками", name
typed "Keyboard notes"
keys Tab                    # extension
typed ".md"
e2e_shot keyboard-page1
keys Tab Tab Tab Tab Tab Tab Tab # "Кроме", "Скрыть", command, "...", "Ждать окончания записи", "Сообщать о файлах...", "Добавить"
keys space
e2e_wait 20 ini_has "Name=Keyboard notes" || e2e_fail "Space on \"Добавить\" did not add the file type"
ini_has "Ext=.md" || e2e_fail "the extension typed was not kept"
ini_has "Dir=$E2E_TMP/watched/" || e2e_fail "the folder typed was not kept"

# Page 2 opens on its first option; "Показывать лог" is the seventh.
keys ctrl+Tab
keys Tab Tab Tab Tab Tab Tab
keys space
e2e_wait 20 ini_has "cbShowLog=1" || e2e_fail "Space on \"Показывать лог\" did not tick it"
e2e_shot keyboard-page2

# Ctrl+Tab wraps round to the files page, where the new type reports its file.
keys ctrl+Tab
: >"$E2E_TMP/watched/hello.md"
shot_unlike() { e2e_shot "$1"; ! cmp -s "$E2E_SHOTS/$1.png" "$E2E_SHOTS/$2.png"; }
e2e_wait 20 shot_unlike keyboard-found keyboard-page2 || e2e_fail "the files page did not come back"

# Ctrl+Shift+Tab as the keyboard sends it (Backtab with Ctrl and Shift) goes
# back round to the options page, onto its first option.
before=$(sed -n 's/^cbDontClose=\([01]\)\r$/\1/p' "$ini")
[ -n "$before" ] || e2e_fail "no cbDontClose in the settings file"
keys ctrl+shift+Tab
keys space
e2e_wait 20 ini_has "cbDontClose=$((1 - before))" || e2e_fail "Ctrl+Shift+Tab did not go back to the options page"
e2e_shot keyboard-back
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended"
echo "ok: a file type added and an option ticked by keyboard alone, Ctrl+Shift+Tab back; screenshots in $E2E_SHOTS"
