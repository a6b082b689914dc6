#!/usr/bin/env bash
# One bench of make bench, bounded: run-one.sh NAME SECONDS STATUS-DIR COMMAND...
# A bench that runs past SECONDS is stopped; one that ends with code 3 gave up
# in a case of its own (its output names it); any other code is a failure. Either way the status
# file says so and make bench goes on with the next bench; run-summary.sh
# names them at the end. What the bench prints is kept in STATUS-DIR/NAME.log,
# where run-summary.sh finds its TARGET lines.
set -u
name=$1 seconds=$2 status=$3
shift 3
mkdir -p "$status"
echo "== bench $name (deadline ${seconds} s)"
timeout --kill-after=10 "$seconds" "$@" | tee "$status/$name.log"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "GAVE UP: bench $name was stopped at its deadline of ${seconds} s" | tee "$status/$name"
elif [ "$rc" -eq 3 ]; then
  echo "GAVE UP: bench $name gave up in a case of its own (named above with GAVE UP)" | tee "$status/$name"
elif [ "$rc" -ne 0 ]; then
  echo "FAILED: bench $name ended with code $rc (its output above says where)" | tee "$status/$name"
else
  echo ok > "$status/$name"
fi
exit 0
