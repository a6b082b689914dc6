#!/usr/bin/env bash
# Removes what an install of this build put in place: every file named in the
# install manifest, under DESTDIR when given, then the program's own folders
# (those named sentinax, and the ones inside them) once they are empty.
# Folders shared with other programs (bin, share/man/man1, ...) stay.
# Usage: packaging/uninstall.sh INSTALL-MANIFEST [DESTDIR]
set -euo pipefail
manifest=$1
destdir=${2:-}
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed from this build folder" >&2; exit 1; }
declare -A folders=()
while IFS= read -r path || [ -n "$path" ]; do
    [ -n "$path" ] || continue
    rm -f -- "$destdir$path"
    echo "removed $destdir$path"
    dir=$(dirname -- "$path")
    # The folder of the file and each above it, up to the one named sentinax.
    while [[ "/$dir/" == */sentinax/* ]]; do
        folders["$destdir$dir"]=1
        [ "$(basename -- "$dir")" = sentinax ] && break
        dir=$(dirname -- "$dir")
    done
done <"$manifest"
# Deepest first, so that a folder is empty when its turn comes.
if [ ${#folders[@]} -gt 0 ]; then
    printf '%s\n' "${!folders[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
        while IFS= read -r dir; do
            [ -d "$dir" ] && rmdir --ignore-fail-on-non-empty -- "$dir"
        done
fi
exit 0
