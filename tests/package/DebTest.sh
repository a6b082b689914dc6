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
[ "$(field Recommends)" = "xdg-utils, cups-client, qt6-translations-l10n" ] || e2e_fail "Recommends '$(field Recommends)'"

# As a Debian maintainer sees it: no error and no warning from lintian; what
# it only mentions (pedantic and informational tags) is listed.
command -v lintian >/dev/null || e2e_fail "lintian is not installed (make test installs it)"
code=0
lintian --no-cfg --display-info --pedantic --fail-on error,warning "$deb" >"$E2E_TMP/lintian.log" 2>&1 || code=$?
echo "lintian (exit $code):"; sed 's/^/  /' "$E2E_TMP/lintian.log"
grep -E '^[EW]: ' "$E2E_TMP/lintian.log" && e2e_fail "lintian reports errors or warnings"
[ "$code" -eq 0 ] || e2e_fail "lintian could not check the package (exit $code)"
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
         usr/share/doc/sentinax/copyright usr/share/doc/sentinax/changelog.gz \
         usr/share/man/man1/sentinax.1.gz usr/share/man/man1/sentinax-watch.1.gz \
         usr/share/icons/hicolor/scalable/apps/sentinax.svg; do
    [ -f "$root/$f" ] || e2e_fail "the package lacks /$f"
done
grep -qxF 'ExecStart=/usr/bin/sentinax-watch --ini %E/sentinax/Lookouts.ini' \
    "$root/usr/lib/systemd/user/sentinax-watch.service" || e2e_fail "the unit does not start /usr/bin/sentinax-watch"
# The banner opens the installed README.
grep -qaF 'file:///usr/share/doc/sentinax/README.md' "$root/usr/bin/sentinax" \
    || e2e_fail "the banner's address is not the installed README"

# The distribution's hardening in both programs: compiled with its flags,
# fortified functions, stack protector, read-only relocations bound at start,
# position independence. A program whose every fortifiable call the compiler
# proved safe keeps the plain functions; hardening-check then finds "only
# unprotected functions", which the window's program does.
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wl,-z,relro -Wl,-z,now; do
    grep -qe "$flag" "$build/deb/build.ninja" || e2e_fail "the package was built without $flag"
done
command -v hardening-check >/dev/null || e2e_fail "hardening-check is not installed (make test installs devscripts)"
for program in sentinax sentinax-watch; do
    hardening-check "$root/usr/bin/$program" >"$E2E_TMP/hardening-$program.log" 2>&1 || true
    cp "$E2E_TMP/hardening-$program.log" "$E2E_TMP/hardening.log"
    echo "hardening-check $program:"; grep '^ ' "$E2E_TMP/hardening.log"
    for feature in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' 'Immediate binding'; do
        grep -q "^ $feature: yes" "$E2E_TMP/hardening.log" || e2e_fail "$program: '$feature' is not yes"
    done
    grep -qE '^ Fortify Source functions: (yes|no, only unprotected functions found)' "$E2E_TMP/hardening.log" \
        || e2e_fail "$program: hardening-check finds no fortifiable function"
    readelf -d "$root/usr/bin/$program" | grep -qE 'FLAGS.*\bNOW\b|BIND_NOW' || e2e_fail "$program is not bound at start"
    readelf -lW "$root/usr/bin/$program" | grep -q GNU_RELRO || e2e_fail "$program has no read-only relocations"
done
grep -q '^ Fortify Source functions: yes' "$E2E_TMP/hardening-sentinax-watch.log" \
    || e2e_fail "sentinax-watch calls no fortified function"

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
