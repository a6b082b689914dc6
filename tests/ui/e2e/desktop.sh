# A desktop for end-to-end tests of the real program: Xvfb with trayer as tray
# host, and a copy of the executable in a temporary folder of its own, with
# temporary HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, so that a test never
# touches the developer's files and parallel tests share no settings or lock.
#
# Source it from a bash test script, then:
#   e2e_desktop_start                 Xvfb + trayer; exports DISPLAY (the
#                                     screen is $E2E_SCREEN, 1024x768x24 unless set)
#   e2e_x_start, e2e_tray_start [ARGS]
#                                     the same in two steps (a tray that comes late);
#                                     trayer's pid in $E2E_TRAY_PID; ARGS replace
#                                     trayer's (a small panel at the bottom right)
#   e2e_app_install EXE               copies EXE to $E2E_APP_DIR/sentinax
#   e2e_app_start                     starts the copy; its pid in $E2E_APP_PID
#   e2e_wait SECONDS CMD...           until CMD succeeds, or fails the test
#   e2e_tray_icon                     prints "X Y", the centre of our tray icon
#   e2e_click X Y BUTTON              a click, never close enough to the last
#                                     one to make a double click
#   e2e_open_menu X Y                 right click on the icon, waits for the menu
#   e2e_visible_more_than N, e2e_visible_exactly N
#                                     the count of our visible windows, to wait on
#   e2e_main_window                   prints the id of the shown main window
#   e2e_shot NAME                     screenshot to $E2E_SHOTS/NAME.png
#   e2e_pixel FILE X Y                prints the pixel's colour as RRGGBB
#   e2e_fail MESSAGE                  ends the test with exit code 1
#   e2e_alive PID                     true while PID is our running child
#   e2e_bus_start                     a session bus of the test's own, with a
#                                     configuration and a service folder of its
#                                     own; exports DBUS_SESSION_BUS_ADDRESS
#   e2e_service_start NAME CMD...     starts a stand-in service on that bus,
#                                     waits for its "ready"; its pid in
#                                     $E2E_SERVICE_PID, its lines in
#                                     $E2E_TMP/NAME.out
#   e2e_sni_item, e2e_sni_activate    the StatusNotifier item registered
#                                     with the stand-in watcher, and a click
#                                     on it
#   e2e_stop PID                      ends one child of ours and waits for it
#   e2e_wait_exit PID SECONDS         waits for our child PID to end; its
#                                     exit code in $E2E_EXIT_CODE
#   e2e_write_settings FILE [KEY=VALUE]... [-- KEY=VALUE...]...
#                                     a settings file: [Options] with Count and
#                                     the options given, then a Lookouts section
#                                     for each "--" with its keys, lines in CR LF
# Everything started is stopped when the script exits. Programs are started
# through exec in a subshell: with the EXIT trap set, a plain "cmd &" leaves a
# shell between us and cmd, and a signal would reach the shell only.
set -euo pipefail

# The window speaks Russian whatever the developer's own language; a test of
# another language sets LANG and LANGUAGE for the program's start.
export LANGUAGE=ru

E2E_PIDS=()
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/sentinax-e2e-XXXXXX")
E2E_SHOTS=${E2E_SHOTS:-$E2E_TMP/shots}
mkdir -p "$E2E_SHOTS"
E2E_LAST_CLICK=0

# Bash reaps a background child as soon as it ends, and the machine soon hands
# its pid to another process (pids wrap at 32768 here, and the suite starts
# many): a pid of ours is signalled only while it is still our running child,
# or a test ending would stop another test's X server or program.
e2e_cleanup()
{
    local i
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        e2e_alive "${E2E_PIDS[i]}" && { kill "${E2E_PIDS[i]}" 2>/dev/null || true; }
    done
    wait 2>/dev/null || true
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_fail()
{
    echo "FAIL: $*" >&2
    [ -n "${E2E_TMP:-}" ] && for f in "$E2E_TMP"/*.log; do [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
    exit 1
}

e2e_wait()
{
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.05
    done
}

e2e_desktop_start()
{
    e2e_x_start
    e2e_tray_start
}

e2e_x_start()
{
    for tool in Xvfb trayer xdotool xwininfo import convert; do
        command -v $tool >/dev/null || e2e_fail "$tool is not installed (make test installs it)"
    done
    export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
    mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
    # Xvfb picks a free display itself (-displayfd). With several starting at
    # once, a program connecting right after our first look (below) was at
    # times refused ("could not connect to display"): the server resets when
    # its last client leaves, and a server probing a taken number removes the
    # taken one's socket file, which a reset then makes anew. -noreset keeps
    # the server as it is between clients. A start whose server
    # ends before it answers is tried again on another display; a server that
    # does not come up at all still fails the test, with its log.
    local try
    for try in 1 2 3 4 5; do
        e2e_x_try "$try" && return 0
        echo "Xvfb start $try failed: $(tail -3 "$E2E_TMP/xvfb.log" | tr '\n' ' ')" >&2
    done
    e2e_fail "Xvfb did not start"
}

# One start of Xvfb: true once the server that we started answers on the
# display it chose; its pid is then in $E2E_X_PID.
e2e_x_try()
{
    local fd pid
    : > "$E2E_TMP/display"
    exec {fd}>"$E2E_TMP/display"
    (exec Xvfb -displayfd $fd -noreset -screen 0 "${E2E_SCREEN:-1024x768x24}" -nolisten tcp >"$E2E_TMP/xvfb.log" 2>&1) &
    pid=$!
    E2E_PIDS+=($pid)
    exec {fd}>&-
    e2e_wait 60 e2e_started_or_gone "$pid" test -s "$E2E_TMP/display" || true
    if e2e_alive "$pid" && [ -s "$E2E_TMP/display" ]; then
        export DISPLAY=":$(head -1 "$E2E_TMP/display")"
        # Checked again after it answered, so that it was our server that did.
        if e2e_wait 60 e2e_started_or_gone "$pid" xwininfo -root && e2e_alive "$pid"; then
            E2E_X_PID=$pid
            return 0
        fi
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
}

# True while PID is a child of this script that runs. kill -0 is not enough: it
# finds a zombie, and once bash has reaped an ended child it finds whatever
# process got the pid next.
e2e_alive()
{
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    read -r -a stat <<<"$stat"
    [ "${stat[0]}" != Z ] && [ "${stat[1]}" = "$$" ]
}

# True when CMD... succeeds or the process PID has ended: a wait for a
# program to come up need not run to its deadline once the program is gone.
e2e_started_or_gone()
{
    local pid=$1; shift
    "$@" || ! e2e_alive "$pid"
}

e2e_tray_start()
{
    # On a loaded machine trayer can take long to map its panel. One that
    # ended before it did is started again while the X server runs, with
    # what it said on standard error.
    local try pid args=("$@")
    [ ${#args[@]} -gt 0 ] || args=(--edge bottom --align right --widthtype request --height 28 --SetDockType true)
    for try in 1 2 3; do
        (exec trayer "${args[@]}" >"$E2E_TMP/trayer.log" 2>&1) &
        pid=$!
        E2E_PIDS+=($pid)
        e2e_wait 90 e2e_started_or_gone "$pid" e2e_tray_up || e2e_fail "trayer did not show its panel within 90 s"
        if e2e_alive "$pid" && e2e_tray_up; then
            E2E_TRAY_PID=$pid
            return 0
        fi
        wait "$pid" 2>/dev/null || true
        echo "trayer start $try ended early: $(tail -3 "$E2E_TMP/trayer.log" | tr '\n' ' ')" >&2
        e2e_alive "$E2E_X_PID" || e2e_fail "trayer did not start: the X server has ended"
    done
    e2e_fail "trayer did not start"
}

e2e_tray_up() { xwininfo -root -tree | grep -q '("panel" "trayer")'; }

e2e_app_install()
{
    E2E_APP_DIR="$E2E_TMP/app"
    mkdir -p "$E2E_APP_DIR" "$E2E_TMP/home/.config"
    cp "$1" "$E2E_APP_DIR/sentinax"
    # The window's translations, where the program looks for them.
    [ -d "$(dirname "$1")/translations" ] && cp -r "$(dirname "$1")/translations" "$E2E_APP_DIR/"
    export HOME="$E2E_TMP/home" XDG_CONFIG_HOME="$E2E_TMP/home/.config"
}

e2e_app_start()
{
    (exec "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app.log" 2>&1) &
    E2E_APP_PID=$!
    E2E_PIDS+=($E2E_APP_PID)
}

# Our icon is the window of class sentinax that trayer has embedded. Its
# centre is printed once the icon is viewable, has a size, and has stayed the
# same window in the same place for 1.5 s: trayer lays a new icon out after it
# first shows in the panel tree and moves the whole panel when the icon comes
# (a requested width), and a click that comes before it has settled can miss
# it. False at once when there is no icon; one that does not settle within
# 20 s is given as it is then.
e2e_tray_icon()
{
    local last next id x y w h same=0 deadline=$((SECONDS + 20))
    last=$(e2e_tray_icon_place) || return 1
    while [ $same -lt 5 ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.3
        next=$(e2e_tray_icon_place) || return 1
        read -r id x y w h <<<"$next"
        if [ "$next" = "$last" ] && [ "$w" -ge 8 ] && [ "$h" -ge 8 ] &&
            xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            same=$((same + 1))
        else
            same=0
        fi
        last=$next
    done
    read -r id x y w h <<<"$last"
    echo "$((x + w / 2)) $((y + h / 2))"
}

# "ID X Y W H" of the embedded icon, X and Y on the screen.
e2e_tray_icon_place()
{
    xwininfo -root -tree | awk '
        /\("panel" "trayer"\)/ { inpanel = 1; next }
        inpanel && /\("sentinax" "Sentinax"\)/ {
            for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, /[x+]/); w = g[1]; h = g[2] }
            split($NF, p, "+"); print $1, p[2], p[3], w, h; found = 1; exit
        }
        END { exit !found }'
}

e2e_click()
{
    local now
    now=$(date +%s%N)
    local wait_ns=$((600000000 - (now - E2E_LAST_CLICK)))
    [ $wait_ns -gt 0 ] && sleep "0.$(printf '%09d' $wait_ns)"
    xdotool mousemove "$1" "$2" click "$3"
    E2E_LAST_CLICK=$(date +%s%N)
}

# The main window: the visible window of our class that is larger than an icon.
e2e_main_window()
{
    local id w
    for id in $(xdotool search --onlyvisible --class sentinax 2>/dev/null); do
        w=$(xwininfo -id "$id" | awk '/Width:/ { print $2 }')
        if [ "${w:-0}" -gt 200 ] && xwininfo -id "$id" | grep -q '"Sentinax"'; then echo "$id"; return 0; fi
    done
    return 1
}

e2e_no_main_window() { ! e2e_main_window; }

e2e_visible_count() { xdotool search --onlyvisible --class sentinax 2>/dev/null | wc -l; }

# Counted anew on each try of a wait: e2e_wait 20 e2e_visible_more_than N.
e2e_visible_more_than() { [ "$(e2e_visible_count)" -gt "$1" ]; }
e2e_visible_exactly() { [ "$(e2e_visible_count)" -eq "$1" ]; }

e2e_open_menu()
{
    local before
    before=$(e2e_visible_count)
    e2e_click "$1" "$2" 3
    e2e_wait 20 e2e_visible_more_than "$before" || e2e_fail "the tray menu did not open"
}

# The bus reads a configuration of our own, not the session one: that one
# lists the system's service folders, and an installed notification daemon
# (dunst, xfce4-notifyd) was then started by the program's first
# notification and took the name from a test's stand-in. Its service folder
# is $E2E_TMP/bus-services, empty: nothing starts by itself on it.
e2e_bus_config()
{
    mkdir -p "$E2E_TMP/bus-services"
    cat >"$E2E_TMP/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$E2E_TMP/bus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

e2e_bus_start()
{
    command -v dbus-daemon >/dev/null || e2e_fail "dbus-daemon is not installed (make test installs it)"
    e2e_bus_config
    : >"$E2E_TMP/bus"
    (exec dbus-daemon --config-file="$E2E_TMP/bus.conf" --nofork --nopidfile --print-address=3 \
        3>"$E2E_TMP/bus" 2>"$E2E_TMP/bus.log") &
    E2E_PIDS+=($!)
    e2e_wait 60 test -s "$E2E_TMP/bus" || e2e_fail "the session bus did not start"
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$E2E_TMP/bus")
}

e2e_service_start()
{
    local name=$1; shift
    : >"$E2E_TMP/$name.out"
    (exec "$@" >>"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.log") &
    E2E_SERVICE_PID=$!
    E2E_PIDS+=($E2E_SERVICE_PID)
    e2e_wait 60 grep -q '^ready' "$E2E_TMP/$name.out" || e2e_fail "the stand-in $name did not start"
}

# The bus name of the StatusNotifier item that the stand-in watcher started
# as "watcher" (e2e_service_start watcher PROBE watcher) was last given, and
# a left click on it as a panel sends it.
e2e_sni_item() { awk '/^item /{ name = $2 } END { if (name == "") exit 1; print name }' "$E2E_TMP/watcher.out"; }
e2e_sni_activate()
{
    dbus-send --session --type=method_call --dest="$(e2e_sni_item)" /StatusNotifierItem \
        org.kde.StatusNotifierItem.Activate int32:0 int32:0
}

e2e_stop()
{
    e2e_alive "$1" && { kill "$1" 2>/dev/null || true; }
    wait "$1" 2>/dev/null || true
}

# Waits up to SECONDS for our child PID to end and puts its exit code in
# $E2E_EXIT_CODE (not printed: a subshell cannot wait for our child); fails
# the test when it is still running then.
e2e_wait_exit()
{
    E2E_EXIT_CODE=0
    e2e_wait "$2" e2e_gone "$1" || e2e_fail "the program did not end within $2 s"
    wait "$1" || E2E_EXIT_CODE=$?
}

e2e_gone() { ! e2e_alive "$1"; }

e2e_shot()
{
    import -window root "$E2E_SHOTS/$1.png"
}

e2e_pixel()
{
    convert "$1" -crop "1x1+$2+$3" -format '%[hex:p{0,0}]' info: | cut -c1-6
}

# The settings file as the program would read it: Count is the number of
# entries (one per "--"), the keys follow in the order given, each line ends in
# CR LF. Values go in as they are: no key is added or checked here, so that a
# new key of the entries needs no change of this helper.
e2e_write_settings()
{
    local file=$1 arg count=0 index=0
    shift
    for arg in "$@"; do
        [ "$arg" = -- ] && count=$((count + 1))
    done
    {
        printf '[Options]\r\nCount=%s\r\n' "$count"
        for arg in "$@"; do
            if [ "$arg" = -- ]; then
                printf '[Lookouts%s]\r\n' "$index"
                index=$((index + 1))
            else
                printf '%s\r\n' "$arg"
            fi
        done
    } >"$file"
}
