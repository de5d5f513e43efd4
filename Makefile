# STARLOOM - the two commands a new user runs: `make run` and `make test`.
BUILD   ?= build
ASAN    ?= build-asan
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
GEN     := -G Ninja
FUZZ_SECONDS ?= 300

.PHONY: all deps configure build run test test-fast test-asan fuzz bench screenshots install clean

all: build

deps:
	@scripts/deps.sh

$(BUILD)/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/starloom

# Every test: the include check, the tests of the normal build, then the same tests under the address and
# undefined-behaviour sanitizers, then a short run of each fuzzer.
test: build
	@scripts/check_includes.sh
	@scripts/check_build_lists.sh
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan
	@scripts/fuzz.sh 20

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	$(CMAKE) -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DSTARLOOM_SANITIZE=ON -DSTARLOOM_BENCH=OFF
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS)

bench: build
	@scripts/bench.sh

screenshots: build
	@scripts/screenshots.sh $(BUILD)

install: build
	$(CMAKE) --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz
