# The accessibility bus of at-spi2-core on the test's own session bus, where
# a screen reader looks for the programs it reads. Source it after desktop.sh:
#   e2e_atspi_start      after e2e_bus_start: starts the accessibility bus,
#                        waits until it answers, and has Qt programs started
#                        from now on join it; fails the test where
#                        at-spi2-core or pyatspi is missing

e2e_atspi_up()
{
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}

e2e_atspi_start()
{
    local tool
    for tool in dbus-daemon /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (make test installs at-spi2-core)"
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
        e2e_fail "pyatspi is not installed (make test installs python3-pyatspi)"
    (exec /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_TMP/atspi.log" 2>&1) &
    E2E_PIDS+=($!)
    e2e_wait 30 e2e_atspi_up || e2e_fail "the accessibility bus did not start"
    # Qt would join only when the desktop's settings ask for a screen reader.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}
