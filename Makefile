# One entry point for building, testing and running the project.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test test-sanitize run bench clean

all: build

# Installs what a fresh Debian machine lacks (needs root or sudo; a no-op when present).
setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja:
	@./scripts/setup.sh
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@./scripts/setup.sh
	cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQ4T_SANITIZE=address,undefined
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	$(BUILD)/bin/nohooks

# Builds and runs the benchmarks (not part of the tests).
bench: build
	$(BUILD)/bench/bittiming_bench

clean:
	rm -rf $(BUILD)
