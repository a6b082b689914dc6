#!/usr/bin/env bash
# A notification's own actions, through a stand-in notification service that
# lists "actions": a notification of one new file offers "Открыть" and
# "Показать в папке" beside the default action. "Открыть" opens the file with
# xdg-open (a stub that keeps its arguments and working folder); "Показать в
# папке" asks the file manager's ShowItems where a stand-in holds its name,
# and opens the folder with xdg-open where none does. A notification that
# counts several files, one of a removal and a service without "actions"
# offer the default action only; actions for an id not ours do nothing.
# Usage: NotifyActionsTest.sh SENTINAX-EXECUTABLE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
source "$(dirname "$0")/desktop.sh"
source "$(dirname "$0")/notify-log.sh"
probe=$2
[ -n "${3:-}" ] && { E2E_SHOTS=$3; mkdir -p "$E2E_SHOTS"; }
command -v dbus-send >/dev/null || e2e_fail "dbus-send is not installed (make test installs it)"

e2e_desktop_start
e2e_bus_start
e2e_service_start notify "$probe" notifications body,actions
notifier=$E2E_SERVICE_PID
e2e_app_install "$1"
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s|%%s\\n" "$(pwd)" "$*" >>"%s/opened"\n' "$E2E_TMP" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
export PATH="$E2E_TMP/bin:$PATH"
watched="$E2E_TMP/watched"
mkdir -p "$watched/2026/trip"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbShowBallon=1 cbShowLog=1 \
    -- "Name=Фото" "Dir=$watched/" Ext=.jpg RunFile= HideRunFile=0 Subtree=1
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"

opened() { [ -f "$E2E_TMP/opened" ] && [ "$(wc -l <"$E2E_TMP/opened")" -ge "$1" ]; }
# A new notification for a new file, after the last one was closed.
announce()
{
    local n
    [ "$(calls)" -gt 0 ] && control org.sentinax.Test.Close uint32:"$(field id "$(last)")"
    sleep 1.2
    n=$(calls)
    : >"$1"
    e2e_wait 30 more_calls_than "$n" || e2e_fail "no notification for $1"
}
offers() { case "$(last)" in *"actions=default,Показать,open,Открыть,show,Показать в папке "*) ;; *) return 1 ;; esac; }
default_only() { case "$(last)" in *"actions=default,Показать "*) ;; *) return 1 ;; esac; }

announce "$watched/2026/trip/IMG_1.jpg"
offers || e2e_fail "a notification of one new file offers no actions: $(last)"
id=$(field id "$(last)")
cp "$E2E_TMP/notify.out" "$E2E_SHOTS/notify-calls.txt"
# Not ours: nothing.
control org.sentinax.Test.InvokeAction uint32:$((id + 1000)) string:open
control org.sentinax.Test.InvokeAction uint32:"$id" string:open
e2e_wait 20 opened 1 || e2e_fail "\"Открыть\" started nothing"
[ "$(sed -n 1p "$E2E_TMP/opened")" = "$watched|$watched/2026/trip/IMG_1.jpg" ] ||
    e2e_fail "\"Открыть\" opened: $(cat "$E2E_TMP/opened")"
# No file manager on the bus: the file's folder.
control org.sentinax.Test.InvokeAction uint32:"$id" string:show
e2e_wait 20 opened 2 || e2e_fail "\"Показать в папке\" without a file manager started nothing"
[ "$(sed -n 2p "$E2E_TMP/opened")" = "$watched|$watched/2026/trip/" ] ||
    e2e_fail "\"Показать в папке\" opened: $(sed -n 2p "$E2E_TMP/opened")"

# A file manager on the bus shows the file itself.
e2e_service_start files "$probe" filemanager
announce "$watched/2026/trip/IMG 2 & ё.jpg"
offers || e2e_fail "no actions for the second file: $(last)"
control org.sentinax.Test.InvokeAction uint32:"$(field id "$(last)")" string:show
e2e_wait 20 grep -q '^showitems ' "$E2E_TMP/files.out" || e2e_fail "the file manager was not asked"
grep -qx "showitems file://$watched/2026/trip/IMG%202%20%26%20%D1%91.jpg" "$E2E_TMP/files.out" ||
    e2e_fail "the file manager was asked for: $(cat "$E2E_TMP/files.out")"
sleep 1
opened 3 && e2e_fail "xdg-open was started beside the file manager"

# Two files in one notification: the default action only.
control org.sentinax.Test.Close uint32:"$(field id "$(last)")"
sleep 1.2
n=$(calls)
: >"$watched/a.jpg"
: >"$watched/b.jpg"
counted() { last | grep -q 'b.jpg\\nи ещё 1 файл '; }
e2e_wait 30 counted || e2e_fail "no notification counting two files: $(last)"
default_only || e2e_fail "a notification of two files offers actions: $(last)"
# A removal: nothing to open.
announce_gone() { rm "$watched/a.jpg"; }
control org.sentinax.Test.Close uint32:"$(field id "$(last)")"
sleep 1.2
n=$(calls)
announce_gone
e2e_wait 30 more_calls_than "$n" || e2e_fail "no notification for the removal"
default_only || e2e_fail "a removal's notification offers actions: $(last)"

# A service without "actions".
e2e_stop "$notifier"
e2e_service_start notify "$probe" notifications body
sleep 1
: >"$watched/plain.jpg"
e2e_wait 30 more_calls_than 0 || e2e_fail "no notification from the service without actions"
default_only || e2e_fail "actions offered to a service without them: $(last)"
echo "ok: open and show in folder from a notification, with and without a file manager; default only for counts, removals and services without actions"
