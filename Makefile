# STARLOOM - the two commands a new user runs: `make run` and `make test`.
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
GEN     := -G Ninja
FUZZ_SECONDS ?= 300
# The sanitizer runs go side by side on a machine with cores to spare, one after the other on a small
# one, where two at once would starve the tests that time the window's answers.
SANITIZER_RUNS ?= $(shell [ $(JOBS) -ge 8 ] && echo 2 || echo 1)
# The sanitizers' runtimes (gcc 12's thread sanitizer above all) place their shadow memory for the
# address layout of a kernel with at most 28 bits of mmap randomness; where the kernel uses more, every
# instrumented program dies at its start ("unexpected memory mapping"). Their runs go without address
# randomisation, which setarch turns off for the run and every program it starts.
NO_ASLR ?= $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

.PHONY: all deps configure build run test test-fast test-asan test-tsan fuzz bench screenshots install clean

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 || { scripts/failed_tests.sh $(BUILD); exit 1; }
	$(MAKE) -j$(SANITIZER_RUNS) --output-sync=target test-asan test-tsan || { scripts/failed_tests.sh $(ASAN) $(TSAN); exit 1; }
	@$(NO_ASLR) scripts/fuzz.sh 20

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	$(CMAKE) -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DSTARLOOM_SANITIZE=ON -DSTARLOOM_BENCH=OFF
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		$(NO_ASLR) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE scale

# `make test` runs this beside test-asan (each one's output in one piece): their tests mostly wait on
# the virtual drive, so the two share the machine well. Both leave out the scale tests (label
# scale): a full CD of files under a sanitizer shows nothing the plain run does not.
# The tests without Qt under the thread sanitizer: the ASPI workers, the write cache, the image file's
# flusher and the ring toucher against the threads that feed them. A race fails the test that met it
# (TSAN_OPTIONS, set by the build for every test). Left to the other two runs: the copy of files just
# under 4 GiB, which starts no thread and takes minutes here, and the pump intervals, which time the
# window's answers against the wall clock that an instrumented build is not meant to keep.
test-tsan: deps
	$(CMAKE) -S . -B $(TSAN) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARLOOM_TSAN=ON \
		-DSTARLOOM_WITH_QT=OFF -DSTARLOOM_BENCH=OFF
	$(CMAKE) --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && $(NO_ASLR) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE scale \
		-E '^(ImageWriteTest\.FilesJustUnderFourGibibytesAreCopiedWhole|PumpInterval\..*)$$'

fuzz: deps
	@$(NO_ASLR) scripts/fuzz.sh $(FUZZ_SECONDS)

bench: build
	@scripts/bench.sh

screenshots: build
	@scripts/screenshots.sh $(BUILD)

install: build
	$(CMAKE) --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) build-fuzz
