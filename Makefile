# One entry point for building, testing and running the project.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test test-sanitize run bench fuzz-build fuzz fuzz-ci clean

all: build

# Installs what a fresh Debian machine lacks (needs root or sudo; a no-op when present).
setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja:
	@./scripts/setup.sh
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

# The profile-guided build's training build (scripts/pgo-train.sh) takes as many jobs.
build: configure
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@./scripts/setup.sh
	cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQ4T_SANITIZE=address,undefined
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS) --timeout 600

# The main job, the road of a request: linemon on the slot controller with this terminal as
# its console, can2txt in slot 0 with its EEPROM kept in $(BUILD)/run-eeprom.bin, the CAN bus
# on a socket for a second terminal.
RUN_CAN ?= $(BUILD)/can.sock
run: build
	@echo "Running linemon with can2txt in slot 0; CAN bus on $(RUN_CAN): from a second terminal, $(BUILD)/bin/canpeer $(RUN_CAN)"
	@exec $(BUILD)/bin/linemon --slot 0=can2txt --eeprom 0=$(BUILD)/run-eeprom.bin --can unix:$(RUN_CAN)

# Builds and runs the benchmarks (not part of the tests); prints Markdown tables.
bench: build
	@echo "Benchmarks of $$(git describe --always --dirty 2>/dev/null), $$(date +%F), $$(nproc) cores"
	@echo; echo "Bit-timing calculator (wall clock)"; echo
	@$(BUILD)/bench/bittiming_bench
	@echo; echo "Host-link throughput (virtual time)"; echo
	@$(BUILD)/bench/hostlink_bench
	@echo; echo "Receive path at 100 % bus load, 1 Mbit/s (virtual time)"; echo
	@$(BUILD)/bench/rxpath_text_bench --header
	@$(BUILD)/bench/rxpath_record_bench
	@echo; echo "Simulation speed (wall clock)"; echo
	@$(BUILD)/bench/simspeed_bench
	@echo; echo "Rack speed, each module its own process (wall clock)"; echo
	@$(BUILD)/bench/rack_bench

# The libFuzzer target (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in its own
# build directory; the gcc build above is left alone.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 4
FUZZ_FLAGS    = -dict=fuzz/hostlink.dict -max_len=1024 -timeout=60 -rss_limit_mb=4096 -artifact_prefix=$(FUZZ_BUILD)/
fuzz-build:
	@./scripts/setup.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQ4T_SANITIZE=address,undefined -DQ4T_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target hostlink_fuzz -j $(JOBS)

# Fuzzes until stopped, $(FUZZ_JOBS) processes, starting from the kept corpus; new inputs
# go to $(FUZZ_BUILD)/corpus, findings (crash-*, timeout-*) to $(FUZZ_BUILD)/.
fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/hostlink_fuzz $(FUZZ_FLAGS) -fork=$(FUZZ_JOBS) $(FUZZ_BUILD)/corpus fuzz/corpus

# CI: the kept corpus, then $(FUZZ_SECONDS) seconds of fuzzing; any finding fails.
fuzz-ci: fuzz-build
	rm -rf $(FUZZ_BUILD)/ci-corpus && mkdir -p $(FUZZ_BUILD)/ci-corpus
	$(FUZZ_BUILD)/fuzz/hostlink_fuzz $(FUZZ_FLAGS) -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
	  $(FUZZ_BUILD)/ci-corpus fuzz/corpus

clean:
	rm -rf $(BUILD)
