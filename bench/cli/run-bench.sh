#!/usr/bin/env bash
# make bench: sentinax-watch against inotifywait, then the hand-over costs.
# Arguments: sentinax-watch, watch_bench, watch_bench_append, handover_bench;
# more arguments go to watch_bench (--quick, --cpus N, --idle-seconds S).
set -euo pipefail
watch=$1 bench=$2 append=$3 handover=$4
shift 4
if ! command -v inotifywait >/dev/null; then
  echo "run-bench.sh: inotifywait is missing (Debian package inotify-tools)" >&2
  exit 1
fi
# Both run even when the first gives up; the exit code says whether one did.
rc=0
"$handover" || rc=$?
"$bench" --watch "$watch" --append "$append" "$@" || rc=$?
exit "$rc"
