#!/usr/bin/env bash
# Builds the Debian package once (as make deb does, into the build folder),
# checks its control data, extracts it with dpkg-deb -x into a temporary root
# and runs the extracted programs there: sentinax-watch --help, and sentinax
# under Xvfb with a tray host, whose settings must land in the temporary
# XDG_CONFIG_HOME although its own folder is writable, and whose autostart
# entry names the extracted executable.
# Usage: DebTest.sh SOURCE-FOLDER BUILD-FOLDER
source "$1/tests/ui/e2e/desktop.sh"
src=$1
build=$2
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4

command -v dpkg-shlibdeps >/dev/null || e2e_fail "dpkg-shlibdeps is not installed (make test installs dpkg-dev)"
"$src/packaging/make-deb.sh" "$src" "$build" "$jobs" >"$E2E_TMP/make-deb.log" 2>&1 \
    || e2e_fail "make-deb.sh failed"
deb=$(tail -1 "$E2E_TMP/make-deb.log")
version=$(sed -n 's/^project(Sentinax VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$deb" = "$build/sentinax_${version}_$(dpkg --print-architecture).deb" ] || e2e_fail "unexpected package path '$deb'"
echo "built $deb ($(stat -c %s "$deb") bytes)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sentinax ] || e2e_fail "package name '$(field Package)'"
[ "$(field Version)" = "$version" ] || e2e_fail "package version '$(field Version)'"
[ "$(field Section)" = utils ] || e2e_fail "section '$(field Section)'"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" || e2e_fail "Depends lacks $lib (dpkg-shlibdeps)"
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || e2e_fail "no long description"
mkdir "$E2E_TMP/control"
dpkg-deb -e "$deb" "$E2E_TMP/control"
for script in preinst postinst prerm postrm; do
    [ -e "$E2E_TMP/control/$script" ] && e2e_fail "the package has a $script"
done

root="$E2E_TMP/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{ print $1, $NF }'
for f in usr/bin/sentinax usr/bin/sentinax-watch usr/share/applications/sentinax.desktop \
         usr/lib/systemd/user/sentinax-watch.service usr/share/doc/sentinax/README.md \
         usr/share/man/man1/sentinax.1.gz usr/share/man/man1/sentinax-watch.1.gz \
         usr/share/icons/hicolor/scalable/apps/sentinax.svg; do
    [ -f "$root/$f" ] || e2e_fail "the package lacks /$f"
done
grep -qxF 'ExecStart=/usr/bin/sentinax-watch --ini %h/.config/sentinax/Lookouts.ini' \
    "$root/usr/lib/systemd/user/sentinax-watch.service" || e2e_fail "the unit does not start /usr/bin/sentinax-watch"
# The banner opens the installed README.
grep -qaF 'file:///usr/share/doc/sentinax/README.md' "$root/usr/bin/sentinax" \
    || e2e_fail "the banner's address is not the installed README"

"$root/usr/bin/sentinax-watch" --help >"$E2E_TMP/help.txt" || e2e_fail "the extracted sentinax-watch --help ended with $?"
head -1 "$E2E_TMP/help.txt" | grep -q '^Usage: sentinax-watch' || e2e_fail "unexpected --help: $(head -1 "$E2E_TMP/help.txt")"

e2e_desktop_start
mkdir -p "$E2E_TMP/home/.config/sentinax"
export HOME="$E2E_TMP/home" XDG_CONFIG_HOME="$E2E_TMP/home/.config"
# With autostart on, the closing save writes the autostart entry, which must
# name the executable that runs.
printf '[Options]\r\nCount=0\r\ncbAutoLoad=1\r\n' >"$XDG_CONFIG_HOME/sentinax/Lookouts.ini"
(exec "$root/usr/bin/sentinax" >"$E2E_TMP/app.log" 2>&1) &
E2E_APP_PID=$!
E2E_PIDS+=($E2E_APP_PID)
e2e_wait 60 e2e_tray_icon || e2e_fail "the extracted sentinax showed no tray icon"
e2e_shot deb-tray
kill -TERM "$E2E_APP_PID"
code=0
wait "$E2E_APP_PID" || code=$?
[ "$code" -eq 0 ] || e2e_fail "the extracted sentinax ended with $code on SIGTERM"
ini="$XDG_CONFIG_HOME/sentinax/Lookouts.ini"
[ -f "$ini" ] || e2e_fail "no settings file at \$XDG_CONFIG_HOME/sentinax/Lookouts.ini"
grep -q '^Count=' "$ini" || e2e_fail "the settings file holds no Count"
[ -e "$root/usr/bin/Lookouts.ini" ] && e2e_fail "an installed build saved beside its executable"
auto="$XDG_CONFIG_HOME/autostart/sentinax.desktop"
[ -f "$auto" ] || e2e_fail "no autostart entry with autostart on"
exec_line=$(sed -n 's/^Exec=//p' "$auto")
[ "$exec_line" = "\"$root/usr/bin/sentinax\"" ] || [ "$exec_line" = "$root/usr/bin/sentinax" ] \
    || e2e_fail "the autostart entry starts '$exec_line', not the running executable"
echo PASS
