#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR with the prefix /usr, lists what
# went where and checks it: exactly the expected files, the menu entry valid and
# with the keys the menu needs, an icon PNG of each size drawn at that size, the
# user unit valid for systemd and starting the installed watcher on the user's
# configuration folder, the manual pages dated as the changelog; then make
# uninstall on that install's manifest leaves nothing of it behind.
# Usage: InstallTest.sh BUILD-FOLDER
set -euo pipefail
build=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sentinax-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

echo "Installed into DESTDIR, prefix /usr:"
(cd "$root" && find . -type f -printf '%m %P\n' | sort -k2) | tee "$tmp/got"

cat >"$tmp/want" <<'LIST'
755 usr/bin/sentinax
755 usr/bin/sentinax-watch
644 usr/lib/systemd/user/sentinax-watch.service
644 usr/share/applications/sentinax.desktop
644 usr/share/doc/sentinax/README.md
644 usr/share/doc/sentinax/changelog.gz
644 usr/share/doc/sentinax/copyright
644 usr/share/icons/hicolor/128x128/apps/sentinax.png
644 usr/share/icons/hicolor/256x256/apps/sentinax.png
644 usr/share/icons/hicolor/32x32/apps/sentinax.png
644 usr/share/icons/hicolor/48x48/apps/sentinax.png
644 usr/share/icons/hicolor/64x64/apps/sentinax.png
644 usr/share/icons/hicolor/scalable/apps/sentinax.svg
644 usr/share/man/man1/sentinax-watch.1.gz
644 usr/share/man/man1/sentinax.1.gz
644 usr/share/sentinax/translations/sentinax_en.qm
LIST
diff -u "$tmp/want" "$tmp/got" || fail "the installed files differ from the list above"

# The menu entry.
entry="$root/usr/share/applications/sentinax.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the menu entry"
for line in 'Type=Application' 'Name=Sentinax' 'Exec=sentinax' 'Icon=sentinax' 'Categories=Utility;' \
            'StartupNotify=false'; do
    grep -qxF "$line" "$entry" || fail "the menu entry lacks '$line'"
done
grep -q '^Comment=.' "$entry" || fail "the menu entry has no Comment"
grep -q '^Keywords=.*;$' "$entry" || fail "the menu entry has no Keywords"

# Each PNG is drawn at its own size (not one size scaled by the theme), and
# not empty: the folder's outline is there, opaque.
for size in 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/sentinax.png"
    got=$(identify -format '%wx%h' "$png")
    [ "$got" = "${size}x${size}" ] || fail "the ${size} pixel icon is $got"
    opaque=$(convert "$png" -alpha extract -threshold 50% -format '%[fx:int(mean*w*h)]' info:)
    [ "$opaque" -gt $((size * size / 4)) ] || fail "the ${size} pixel icon is almost empty ($opaque opaque pixels)"
done
cmp -s "$root/usr/share/icons/hicolor/scalable/apps/sentinax.svg" "$(dirname "$0")/../../ui/icons/sentinax.svg" \
    || fail "the scalable icon is not the window's icon source"

# The user unit: the keys that make it the watcher's service, then systemd's
# own check. systemd-analyze cannot take a root folder for user units, so it
# checks a copy whose ExecStart names the staged watcher, with the staged
# manual pages on MANPATH for the unit's Documentation=.
unit="$root/usr/lib/systemd/user/sentinax-watch.service"
for line in 'ExecStart=/usr/bin/sentinax-watch --ini %E/sentinax/Lookouts.ini' \
            'Restart=on-failure' 'RestartPreventExitStatus=2' 'WantedBy=default.target'; do
    grep -qxF "$line" "$unit" || fail "the unit lacks '$line'"
done
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$tmp/unit" "$tmp/runtime"
    sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$unit" >"$tmp/unit/sentinax-watch.service"
    code=0
    XDG_RUNTIME_DIR="$tmp/runtime" MANPATH="$root/usr/share/man" \
        systemd-analyze verify --user "$tmp/unit/sentinax-watch.service" >"$tmp/verify.log" 2>&1 || code=$?
    # Unknown keys and bad values are only warnings to systemd: any word fails.
    if [ "$code" -ne 0 ] || [ -s "$tmp/verify.log" ]; then
        cat "$tmp/verify.log" >&2
        fail "systemd-analyze verify --user: exit $code"
    fi
    echo "systemd-analyze verify --user: clean"
else
    echo "systemd-analyze is not installed: only the unit's keys were checked"
fi
# The licence as Debian reads it, the changelog, and the manual pages dated
# as its newest entry.
src=$(cd "$(dirname "$0")/../.." && pwd)
doc="$root/usr/share/doc/sentinax"
head -1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
grep -qxF 'License: Expat' "$doc/copyright" || fail "the copyright file names no licence"
grep -qF 'Permission is hereby granted' "$src/LICENSE" || fail "the repository has no licence"
released=$(zcat "$doc/changelog.gz" | sed -n 's/^ -- .*>  //p' | head -1)
[ -n "$released" ] || fail "the changelog has no dated entry"
day=$(date -u -d "$released" +%Y-%m-%d)
for page in sentinax sentinax-watch; do
    th=$(zcat "$root/usr/share/man/man1/$page.1.gz" | grep -m1 '^\.TH')
    [[ "$th" == *"\"$day\""* ]] || fail "$page.1 is not dated $day: $th"
done

# make uninstall removes every installed file and the program's own folders,
# under the same DESTDIR, and nothing else there.
mkdir -p "$tmp/build/installed" "$root/usr/share/doc/other"
cp "$build/install_manifest.txt" "$tmp/build/installed/install_manifest.txt"
touch "$root/usr/share/doc/other/keep"
make -C "$src" --no-print-directory uninstall BUILD="$tmp/build" DESTDIR="$root" >"$tmp/uninstall.log" 2>&1 \
    || { cat "$tmp/uninstall.log" >&2; fail "make uninstall failed"; }
left=$(cd "$root" && find . -type f -printf '%P\n')
[ "$left" = usr/share/doc/other/keep ] || fail "make uninstall left: $left"
for folder in usr/share/doc/sentinax usr/share/sentinax; do
    [ -e "$root/$folder" ] && fail "make uninstall left the folder /$folder"
done
[ -d "$root/usr/share/man/man1" ] || fail "make uninstall removed a folder that is not the program's"
echo "make uninstall: nothing left"
echo PASS
