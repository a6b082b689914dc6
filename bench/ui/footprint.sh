# Resident memory of a program on the bench's desktop, sourced after
# tests/ui/e2e/desktop.sh.
#   footprint_settled PID        VmRSS in KiB once it has not grown for a second
#   footprint_icon_up CLASS      true once a window of WM_CLASS CLASS is
#                                embedded in trayer's panel and viewable
#   footprint_settings FILE N DIR
#                                the window's settings with N entries, one on
#                                each of the folders DIR/d0... (made here)

footprint_settled()
{
    local last now same=0 deadline=$((SECONDS + 30))
    last=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")
    # The window paints and lays its lists out after it shows.
    while [ $same -lt 4 ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.25
        now=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")
        if [ "$now" -le "$last" ]; then same=$((same + 1)); else same=0; fi
        last=$now
    done
    echo "$last"
}

footprint_icon_up()
{
    local id
    id=$(xwininfo -root -tree | awk -v class="(\"$1\"" '
        /\("panel" "trayer"\)/ { inpanel = 1; next }
        inpanel && index($0, class) { print $1; found = 1; exit }
        END { exit !found }') || return 1
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'
}

footprint_settings()
{
    local i
    {
        printf '[Options]\r\nCount=%d\r\n' "$2"
        for ((i = 0; i < $2; i++)); do
            mkdir -p "$3/d$i"
            printf '[Lookouts%d]\r\nName=Bench%d\r\nDir=%s/\r\nExt=.dat\r\nRunFile=\r\nHideRunFile=0\r\n' \
                "$i" "$i" "$3/d$i"
        done
    } >"$1"
}
