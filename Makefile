# The two set-up commands: `make run` builds and starts the program,
# `make test` builds and runs the whole test suite.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKEFLAGS ?=

BUILD_PKGS = cmake g++ ninja-build pkg-config qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core \
             libgtest-dev libgmock-dev libbenchmark-dev
TEST_PKGS  = xvfb xauth x11-utils xdotool imagemagick trayer
BENCH_PKGS = inotify-tools

.PHONY: all deps test-deps build test run bench clean

all: build

deps:
	@scripts/need-packages.sh $(BUILD_PKGS)

test-deps:
	@scripts/need-packages.sh $(BUILD_PKGS) $(TEST_PKGS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKEFLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run.sh $(BUILD)

bench: deps $(BUILD)/build.ninja
	@scripts/need-packages.sh $(BENCH_PKGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD) --target run-benchmarks

clean:
	rm -rf $(BUILD)
