#!/usr/bin/env bash
# The end of make bench: every target of every bench, met or missed (the
# TARGET lines the benches printed, each once), then every bench that gave
# up in this run. Ends with 1 when a bench gave up or failed; a missed target
# is listed, not a failure of make bench.
# run-summary.sh STATUS-DIR NAME...
set -u
status=$1
shift
echo "== make bench: the targets"
met=0 missed=0
for name in "$@"; do
  [ -f "$status/$name.log" ] || continue
  while IFS= read -r line; do
    echo "$line"
    case "$line" in
      *" met") met=$((met + 1)) ;;
      *) missed=$((missed + 1)) ;;
    esac
  done < <(grep '^TARGET ' "$status/$name.log" | awk '!seen[$0]++')
done
echo "make bench: $((met + missed)) targets, $met met, $missed missed"
failed=0
for name in "$@"; do
  s=$(cat "$status/$name" 2>/dev/null || echo "GAVE UP: bench $name left no status")
  if [ "$s" != ok ]; then
    echo "$s"
    failed=1
  fi
done
if [ "$failed" -eq 0 ]; then echo "make bench: every bench ended within its deadline"; fi
exit "$failed"
