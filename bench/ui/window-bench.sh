#!/usr/bin/env bash
# The real window on one desktop of its own (Xvfb with trayer as tray host):
#   - its resident memory in the tray with 1 and with 1,000 entries, beside a
#     bare Qt Widgets program that only shows a tray icon (the floor), in the
#     same run, the three started in turn, each several times;
#   - a 100,000-file burst into a folder it watches, on tmpfs and on disk,
#     against inotifywait's last line (window_burst_bench), at 65,000 files a
#     second and as fast as they can be made.
# Usage: window-bench.sh SENTINAX TRAY-FLOOR BURST-BENCH ROW-PROBE [FILES] [RUNS]
source "$(dirname "$0")/../../tests/ui/e2e/desktop.sh"
source "$(dirname "$0")/footprint.sh"
program=$1 floor=$2 burst=$3 probe=$4 files=${5:-100000} runs=${6:-5}
command -v inotifywait >/dev/null || { echo "  inotifywait is not installed (make bench installs it)"; exit 1; }

e2e_desktop_start
e2e_app_install "$program"

shm=$(mktemp -d /dev/shm/sentinax-window-bench-XXXXXX)
disk="$E2E_TMP/disk"
mkdir -p "$disk"
trap 'rm -rf "$shm"; e2e_cleanup' EXIT

mkdir -p "$E2E_TMP/floor"
cp "$floor" "$E2E_TMP/floor/tray_floor"

# One start of KIND (floor, or the number of the window's entries): its
# resident KiB once its icon is in the tray, settled, into $kib. The window
# stays hidden. Not in a subshell: the programs must be this script's children.
resident()
{
    local pid class
    if [ "$1" = floor ]; then
        class=tray_floor
        (exec "$E2E_TMP/floor/tray_floor" >"$E2E_TMP/floor.log" 2>&1) &
    else
        class=sentinax
        rm -rf "$E2E_TMP/w"
        footprint_settings "$E2E_APP_DIR/Lookouts.ini" "$1" "$E2E_TMP/w"
        (exec "$E2E_APP_DIR/sentinax" >"$E2E_TMP/app.log" 2>&1) &
    fi
    pid=$!
    E2E_PIDS+=($pid)
    e2e_wait 60 footprint_icon_up "$class" || e2e_fail "the icon of $1 did not embed in the tray"
    kib=$(footprint_settled "$pid")
    e2e_stop "$pid"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "window in the tray beside a bare tray program: resident KiB, the three started in turn, $runs rounds"
kinds=(floor 1 1000)
declare -A seen
for ((r = 0; r < runs; r++)); do
    line="  round $((r + 1)):"
    for ((k = 0; k < 3; k++)); do
        kind=${kinds[(k + r) % 3]}
        resident "$kind"
        seen[$kind]+="$kib "
        line+=" $kind $kib"
    done
    echo "$line; load $(cut -d' ' -f1 /proc/loadavg)"
done
floor_kib=$(tr ' ' '\n' <<<"${seen[floor]}" | grep . | median)
one=$(tr ' ' '\n' <<<"${seen[1]}" | grep . | median)
many=$(tr ' ' '\n' <<<"${seen[1000]}" | grep . | median)
awk -v f="$floor_kib" -v o="$one" -v m="$many" 'BEGIN {
    printf "  medians: bare tray program %.1f MiB, window with 1 entry %.1f MiB, with 1,000 entries %.1f MiB (%.1f KiB per entry more)\n",
        f / 1024, o / 1024, m / 1024, (m - o) / 999
    r = o / f
    printf "TARGET window in the tray with 1 entry: %.2f x a bare tray program (%.1f against %.1f MiB) <= 1.2 %s\n",
        r, o / 1024, f / 1024, r <= 1.2 ? "met" : "missed"
}'

"$burst" --program "$E2E_APP_DIR/sentinax" --probe "$probe" --settings "$E2E_APP_DIR/Lookouts.ini" \
    --root "$shm" --files "$files" --runs "$runs" --label tmpfs --target 1.2
"$burst" --program "$E2E_APP_DIR/sentinax" --probe "$probe" --settings "$E2E_APP_DIR/Lookouts.ini" \
    --root "$disk" --files "$files" --runs "$runs" --label disk
# The headroom: files made as fast as one process can make them.
"$burst" --program "$E2E_APP_DIR/sentinax" --probe "$probe" --settings "$E2E_APP_DIR/Lookouts.ini" \
    --root "$shm" --files "$files" --runs "$runs" --rate 0 --label "tmpfs, unpaced"
