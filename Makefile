# The two set-up commands: `make run` builds and starts the program,
# `make test` builds and runs the whole test suite.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKEFLAGS ?=

BUILD_PKGS = cmake g++ ninja-build pkg-config qt6-base-dev qt6-svg-dev qt6-l10n-tools libgl-dev fonts-dejavu-core \
             libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev libfuse3-dev
TEST_PKGS  = xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick trayer dbus-daemon dbus-bin \
             desktop-file-utils dpkg-dev systemd groff-base man-db lintian devscripts g++-multilib \
             at-spi2-core python3-pyatspi clang clang-format bindfs fuse3 qt6-translations-l10n orca \
             weston xwayland qt6-wayland
DEB_PKGS   = dpkg-dev
# The window's figure in the scale case runs the program under Xvfb with a tray.
BENCH_PKGS = inotify-tools fswatch xvfb xauth x11-utils xdotool imagemagick trayer bindfs

# make install: an installed build of its own (settings under XDG_CONFIG_HOME,
# no tests, warnings not errors as in make deb) in $(BUILD)/installed; PREFIX
# (or CMAKE_INSTALL_PREFIX) and DESTDIR as usual. The banner's address follows
# PREFIX, also when that folder was configured for another.
PREFIX  ?= $(or $(CMAKE_INSTALL_PREFIX),/usr/local)
DESTDIR ?=

.PHONY: all deps test-deps build test format-check run bench install uninstall deb clean

all: build

deps:
	@scripts/need-packages.sh $(BUILD_PKGS)

test-deps:
	@scripts/need-packages.sh $(BUILD_PKGS) $(TEST_PKGS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKEFLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# make test also builds everything, tests included, in Release (-O3), the way
# packagers build and then test it, so that warnings only the optimiser sees
# stay out; the tests run once, from $(BUILD). A folder configured before
# this Makefile changed is configured again.
RELEASE_BUILD = $(BUILD)/release

$(RELEASE_BUILD)/build.ninja: Makefile
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTINAX_BUILD_TESTS=ON
	touch $@

# And once with clang, whose -Wthread-safety checks the lock annotations
# (skipped with a message where clang is missing).
CLANG_BUILD = $(BUILD)/clang

# make format-check: clang-format over the C++ sources (scripts/format-check.sh).
# FORMAT_SCOPE=changed checks the lines changed since the merge base with
# FORMAT_BASE (default origin/main, else main), all every file (under a
# second); FORMAT_STRICT=1 fails on a difference, 0 only reports it. make test
# checks every file, strictly: the whole tree is formatted and that is cheap.
FORMAT_SCOPE  ?= changed
FORMAT_STRICT ?= 0
FORMAT_BASE   ?=

format-check:
	@FORMAT_SCOPE=$(FORMAT_SCOPE) FORMAT_STRICT=$(FORMAT_STRICT) FORMAT_BASE=$(FORMAT_BASE) scripts/format-check.sh

test: test-deps $(BUILD)/build.ninja $(RELEASE_BUILD)/build.ninja
	@$(MAKE) --no-print-directory format-check FORMAT_SCOPE=all FORMAT_STRICT=1
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	scripts/clang-build.sh $(CLANG_BUILD) $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run.sh $(BUILD)

bench: deps $(BUILD)/build.ninja
	@scripts/need-packages.sh $(BENCH_PKGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD) --target run-benchmarks

install: deps
	cmake -S . -B $(BUILD)/installed -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	      -DSENTINAX_HOMEPAGE=file://$(abspath $(PREFIX))/share/doc/sentinax/README.md \
	      -DSENTINAX_INSTALLED=ON -DSENTINAX_BUILD_TESTS=OFF -DSENTINAX_WERROR=OFF $(CMAKEFLAGS)
	cmake --build $(BUILD)/installed -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)/installed

# make uninstall: removes what make install installed from this BUILD folder
# (its install manifest), under the same DESTDIR.
uninstall:
	@packaging/uninstall.sh $(BUILD)/installed/install_manifest.txt "$(DESTDIR)"

deb: deps
	@scripts/need-packages.sh $(DEB_PKGS)
	packaging/make-deb.sh . $(BUILD) $(JOBS)

clean:
	rm -rf $(BUILD)
