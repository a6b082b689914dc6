#!/usr/bin/env bash
# Builds the Debian package: an installed build (prefix /usr, settings under
# XDG_CONFIG_HOME, no tests) in OUT/deb, packed by CPack into
# OUT/sentinax_<version>_<arch>.deb, whose path is printed last.
# Usage: packaging/make-deb.sh SOURCE-FOLDER OUT-FOLDER [JOBS]
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}
build="$out/deb"
for tool in dpkg-shlibdeps dpkg-deb dpkg-buildflags cpack; do
    command -v $tool >/dev/null || { echo "make-deb: $tool is missing (make deb installs dpkg-dev)" >&2; exit 1; }
done
# The distribution's build flags, with every hardening feature: fortified
# functions, a strong stack protector, and a read-only relocation table bound
# at start (-z relro -z now). CMake reads no CPPFLAGS, so they join the
# compiler's flags; given on the command line, they replace those of an
# earlier configure of the same folder. Warnings stay warnings here: a newer
# compiler's new warning must not stop a packager's build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DSENTINAX_INSTALLED=ON -DSENTINAX_BUILD_TESTS=OFF -DSENTINAX_SANITIZE= -DSENTINAX_WERROR=OFF \
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/_CPack_Packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$build/cpack.log" 2>&1) \
    || { cat "$build/cpack.log" >&2; exit 1; }
shopt -s nullglob
debs=("$build"/packages/sentinax_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "make-deb: expected one package, found ${#debs[@]}" >&2; exit 1; }
mv -f "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
