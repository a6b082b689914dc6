#!/usr/bin/env bash
# The window with the Orca screen reader, driven by the keyboard alone as its
# users drive it: Orca runs with speech and braille off and writes what it
# would say to its debug file. Tab through the details field and the whole
# editor of file types; Orca must have said each control's name, and never
# have taken a node inside the window for an inactive window of its own.
# Exits 77 (skipped) where Orca is not installed.
# Usage: OrcaTest.sh SENTINAX-EXECUTABLE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/e2e/desktop.sh"
source "$(dirname "$0")/e2e/atspi.sh"
[ -n "${2:-}" ] && { E2E_SHOTS=$2; mkdir -p "$E2E_SHOTS"; }
command -v orca >/dev/null || { echo "SKIP: orca is not installed (make test installs it)"; exit 77; }

e2e_x_start
e2e_bus_start
e2e_atspi_start

e2e_app_install "$1"
mkdir -p "$E2E_TMP/watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbDontClose=1 cbShowBallon=0 cbAutoLoad=0 cbShowLog=1 \
    -- "Name=Текстовый документ" "Dir=$E2E_TMP/watched/" Ext=.txt "RunFile=notepad [FileName]" HideRunFile=0
(exec env LANG=ru_RU.UTF-8 LANGUAGE= "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app.log" 2>&1) &
E2E_APP_PID=$!
E2E_PIDS+=($E2E_APP_PID)
# Without a tray the window shows by itself.
e2e_wait 60 e2e_main_window || e2e_fail "the window never showed"

log="$E2E_TMP/orca.log"
mkdir -p "$E2E_TMP/orca-prefs"
(exec orca -d speech -d braille -u "$E2E_TMP/orca-prefs" --debug-file "$log" >"$E2E_TMP/orca-out.log" 2>&1) &
E2E_PIDS+=($!)
said() { grep "SPEECH OUTPUT: " "$log" 2>/dev/null | sed 's/.*SPEECH OUTPUT: //'; }
# Orca writes its file in blocks of several kilobytes.
e2e_wait 90 grep -q "ORCA: ATSPI registry initialized" "$log" ||
    e2e_fail "Orca did not start: $(tail -5 "$E2E_TMP/orca-out.log")"
w=$(e2e_main_window)
xdotool windowfocus --sync "$w" 2>/dev/null || true
sleep 2

# One key at a time, each let go at once: with a long --delay xdotool held
# Tab with its modifier long enough for the X server to repeat it.
keys() { local k; for k in "$@"; do xdotool key "$k"; sleep 0.7; done; }
keys Tab                                   # the details field
keys shift+Tab                             # back on the list of files
keys ctrl+Tab                              # "Типы файлов", on its list
keys Tab Tab Tab Tab Tab Tab               # Папка ... Кроме
e2e_shot orca-exclude
keys Tab Tab                               # Скрыть, Запуск программы
e2e_shot orca-run
keys Tab Tab Tab Tab Tab Tab               # Выбрать программу ... Удалить
e2e_shot orca-editor
# "Кроме" and "Запуск программы" are empty: a field that has never shown its
# caret reports it as Tab brings the focus in, ahead of the focus, and Orca
# then takes the focus for known and keeps quiet.
names=("Информация" "Типы файлов" "Папка" "Выбрать папку" "С подпапками" "Наименование" "Расширение файла"
       "Кроме" "Скрыть" "Запуск программы" "Выбрать программу" "Ждать окончания записи" "Добавить" "Изменить"
       "Удалить")
# Shift alone does nothing in the window; Orca logs each key, which pushes
# what it said before out to its file.
for i in $(seq 100); do
    grep -q "SPEECH OUTPUT: 'Удалить" "$log" && break
    xdotool key shift
    sleep 0.1
done
grep -q "SPEECH OUTPUT: 'Sentinax" "$log" || e2e_fail "Orca never spoke of the window: $(said | tr '\n' '|')"
missing=()
for name in "${names[@]}"; do said | grep -q "^'$name[ .']" || missing+=("$name"); done
[ ${#missing[@]} -eq 0 ] || e2e_fail "Orca did not say: ${missing[*]}; it said: $(said | tr '\n' '|')"
if grep -q "lacks state active" "$log"; then
    e2e_fail "Orca took a node for an inactive window: $(grep -m3 'lacks state active' "$log" | tr '\n' ' ')"
fi
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended while Orca read it"
echo "ok: Orca said all ${#names[@]} names; screenshot in $E2E_SHOTS"
