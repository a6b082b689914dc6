#!/usr/bin/env bash
# Balloons as the desktop's own notifications: the real program under Xvfb
# with trayer, on a session bus of the test's own with a stand-in notification
# service that logs every call. A new file gives one notification with our
# name, icon, desktop entry, urgency and the action "default"; a click on it
# (ActionInvoked to us) shows the window on page 0, while one for an id of
# another program (sent to everyone) does nothing. A warning is urgent and
# has the warning icon; files of two entries are counted per entry. 1,000 files in a second
# give at most 5 calls, each later one replacing the one shown and counting
# the burst. The body is escaped exactly when the service reads markup, asked
# again when another service takes the name. Without a tray they still go.
# Usage: NotifyTest.sh SENTINAX-EXECUTABLE DESKTOP-BUS-PROBE [SCREENSHOT-FOLDER]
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
watched="$E2E_TMP/watched"
mkdir -p "$watched"
e2e_write_settings "$E2E_APP_DIR/Lookouts.ini" cbDontClose=1 cbShowBallon=1 cbRun=1 cbShowError=0 cbAnimation=1 cbAutoLoad=0 cbShowLog=1 \
    cbTryConnect=1 \
    -- "Name=Текстовый документ" "Dir=$watched/" Ext=.txt RunFile= HideRunFile=0 \
    -- "Name=Broken command" "Dir=$watched/" Ext=.bad "RunFile=$E2E_TMP/no-such-program" HideRunFile=0
e2e_app_start
e2e_wait 30 e2e_tray_icon || e2e_fail "the icon did not embed in the tray"


# The watch is up once a probe file is announced.
until_announced()
{
    local name=$1 before
    before=$(calls)
    : >"$watched/$name"
    e2e_wait 30 more_calls_than "$before"
}
until_announced first.txt || e2e_fail "no notification for a new file"
# Closed, it ends the burst: the next file opens a notification of its own.
control org.sentinax.Test.Close uint32:"$(field id "$(last)")"
sleep 1.2
n=$(calls)
: >"$watched/a & <b>.txt"
e2e_wait 20 more_calls_than "$n" || e2e_fail "no notification for a & <b>.txt"
call=$(last)
expected="app=Sentinax icon=sentinax summary=Текстовый документ body=новый a & <b>.txt actions=default,Показать"
case "$call" in *"$expected"*) ;; *) e2e_fail "unexpected notification: $call" ;; esac
case "$call" in *"desktop-entry=QString:sentinax"*) ;; *) e2e_fail "no desktop entry hint: $call" ;; esac
case "$call" in *"urgency=uchar:1"*) ;; *) e2e_fail "no urgency byte 1: $call" ;; esac
case "$call" in *" timeout=10000 at="*) ;; *) e2e_fail "not shown for 10 s: $call" ;; esac
case "$call" in *" replaces=0 "*) ;; *) e2e_fail "replaced a closed notification: $call" ;; esac
id=$(field id "$call")
e2e_no_main_window || e2e_fail "the window shows before a click"

# Another program's notification closed: ours is still shown, and the next
# file replaces it and is counted in it.
control org.sentinax.Test.Close uint32:$((id + 1000))
sleep 1.2
n=$(calls)
: >"$watched/second.txt"
e2e_wait 20 more_calls_than "$n" || e2e_fail "no notification for second.txt"
call=$(last)
case "$call" in *" replaces=$id "*"body=новый second.txt\\nи ещё 1 файл "*) ;; *) e2e_fail "did not replace ours after another's was closed: $call" ;; esac

# Another program's notification clicked: the signal goes to everyone.
control org.sentinax.Test.Invoke uint32:$((id + 1000)) string:everyone
sleep 1
e2e_no_main_window || e2e_fail "a click on another program's notification showed the window"
# Ours, told to us.
control org.sentinax.Test.Invoke uint32:"$id" string:us
e2e_wait 20 e2e_main_window || e2e_fail "a click on our notification did not show the window"
e2e_shot notification-click
w=$(e2e_main_window)
xdotool windowfocus --sync "$w" 2>/dev/null || true
xdotool key Escape
e2e_wait 20 e2e_no_main_window || e2e_fail "Esc on page 0 did not hide: the click did not show page 0"

# A command that cannot start: a warning, urgent and with the warning icon,
# beside the files; files of two entries come as the program's burst that
# counts each entry's.
sleep 1.2
: >"$watched/broken.bad"
: >"$watched/mixed.txt"
sent() { grep -q "^notify .*$1" "$E2E_TMP/notify.out"; }
e2e_wait 20 sent 'urgency=uchar:2' || e2e_fail "no urgent notification for the command that did not start"
call=$(grep '^notify .*urgency=uchar:2' "$E2E_TMP/notify.out" | tail -1)
case "$call" in *"icon=dialog-warning summary=Broken command body=не запущено Broken command: $E2E_TMP/no-such-program ("*) ;;
*) e2e_fail "the warning: $call" ;; esac
# The two entries watch apart: either file may come last, and its entry first.
e2e_wait 20 sent 'summary=Sentinax ' || e2e_fail "no burst of two entries: $(last)"
call=$(grep '^notify .*summary=Sentinax ' "$E2E_TMP/notify.out" | tail -1)
case "$call" in
*"icon=sentinax summary=Sentinax body=новый mixed.txt\\nТекстовый документ: 1 файл\\nBroken command: 1 файл "*) ;;
*"icon=sentinax summary=Sentinax body=новый broken.bad\\nBroken command: 1 файл\\nТекстовый документ: 1 файл "*) ;;
*) e2e_fail "the burst of two entries: $call" ;;
esac
case "$call" in *"urgency=uchar:1"*) ;; *) e2e_fail "files sent as urgent: $call" ;; esac
control org.sentinax.Test.Close uint32:"$(field id "$call")"

# A burst: 1,000 files within a second.
sleep 1.2
n=$(calls)
start=$(date +%s%N)
(cd "$watched" && for i in $(seq 1000); do : >"burst$i.txt"; done)
took=$((($(date +%s%N) - start) / 1000000))
echo "1000 files made in $took ms"
# Until the last file's call has come and 2 s passed without another: on a
# loaded machine the events may reach the program later than they were made.
quiet()
{
    local now
    now=$(calls)
    if [ "$now" != "${last_count:-}" ]; then last_count=$now; quiet_since=$SECONDS; return 1; fi
    last | grep -q 'body=новый burst1000.txt' && [ $((SECONDS - quiet_since)) -ge 2 ]
}
e2e_wait 120 quiet || e2e_fail "no call for the burst's last file: $(last)"
burst=$(($(calls) - n))
echo "burst calls: $burst"
grep '^notify ' "$E2E_TMP/notify.out" | tail -n "$burst" | sed 's/ hints=.*//' >&2
# Calls a second apart (received, so with the bus's delays), and at most 5
# for files made within a second while the program keeps up with them.
times=$(grep '^notify ' "$E2E_TMP/notify.out" | tail -n "$burst" | sed 's/.* at=//')
prev=
for t in $times; do
    [ -z "$prev" ] || [ $((t - prev)) -ge 500 ] || e2e_fail "two calls of the burst $((t - prev)) ms apart"
    prev=$t
done
spread=$(( ($(tail -1 <<<"$times") - $(head -1 <<<"$times")) / 1000 ))
if [ "$took" -lt 1000 ] && [ "$spread" -le 4 ]; then
    [ "$burst" -ge 1 ] && [ "$burst" -le 5 ] || e2e_fail "1000 files gave $burst notification calls"
fi
call=$(last)
case "$call" in *"body=новый burst1000.txt\\nи ещё 999 файлов "*) ;; *) e2e_fail "the last call of the burst: $call" ;; esac
if [ "$burst" -ge 2 ]; then
    first=$(grep '^notify ' "$E2E_TMP/notify.out" | tail -n "$burst" | head -1)
    [ "$(field replaces "$call")" = "$(field id "$first")" ] || e2e_fail "the burst's last call did not replace its first: $call"
fi

# Another service with markup takes the name: asked again, the body escaped.
e2e_stop "$notifier"
e2e_service_start notify "$probe" notifications body,body-markup,actions
sleep 1
: >"$watched/c & <d>.txt"
e2e_wait 20 more_calls_than 0 || e2e_fail "no notification from the new service"
call=$(last)
case "$call" in *"body=новый c &amp; &lt;d&gt;.txt"*) ;; *) e2e_fail "not escaped for a service that reads markup: $call" ;; esac
case "$call" in *" replaces=0 "*) ;; *) e2e_fail "replaced an id of the service before: $call" ;; esac

# The tray goes (as on a desktop without one): notifications still go out.
e2e_stop "$E2E_TRAY_PID"
sleep 1.2
n=$(calls)
: >"$watched/trayless.txt"
e2e_wait 20 more_calls_than "$n" || e2e_fail "no notification without a tray"
case "$(last)" in *"body=новый trayless.txt"*) ;; *) e2e_fail "without a tray: $(last)" ;; esac
e2e_alive "$E2E_APP_PID" || e2e_fail "the program ended"
echo "ok: notifications with their fields, clicks, a burst of 1000 in $burst calls, markup by the service's answer, without a tray"
