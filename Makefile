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

# The main job: can2txt (nohooks until it is built) with its host link on this terminal,
# its CAN bus on a socket for a second terminal, its EEPROM kept in $(BUILD)/run-eeprom.bin.
RUN_CAN ?= $(BUILD)/can.sock
run: build
	@img=$(BUILD)/bin/can2txt; [ -x $$img ] || img=$(BUILD)/bin/nohooks; \
	echo "Running $$img; CAN bus on $(RUN_CAN): from a second terminal, $(BUILD)/bin/canpeer $(RUN_CAN)"; \
	exec $$img --can unix:$(RUN_CAN) --eeprom $(BUILD)/run-eeprom.bin

# Builds and runs the benchmarks (not part of the tests).
bench: build
	$(BUILD)/bench/bittiming_bench

clean:
	rm -rf $(BUILD)
