# What the stand-in notification service (e2e_service_start notify) logged,
# and its control object: for the tests that start it, after desktop.sh.
calls() { grep -c '^notify ' "$E2E_TMP/notify.out" || true; }
last() { grep '^notify ' "$E2E_TMP/notify.out" | tail -1; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
more_calls_than() { [ "$(calls)" -gt "$1" ]; }
control() { dbus-send --session --type=method_call --dest=org.freedesktop.Notifications /control "$@"; }
