#!/usr/bin/env bash
# The end of make bench: names every bench that gave up in this run.
# run-summary.sh STATUS-DIR NAME...
set -u
status=$1
shift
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
