# The two commands of the README: `make test` and `make run`.
BUILD     ?= build
GENERATOR ?= Ninja
CMAKE_ARGS ?=
# `make test` runs every test twice, in $(BUILD) and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the engine's play paths
# in a clang-22 build with RealtimeSanitizer, then the engine's threaded tests
# in a build with ThreadSanitizer, then runs each fuzz target for FUZZ_SECONDS
# in a clang build with libFuzzer.
ASAN_BUILD   ?= build-asan
RTSAN_BUILD  ?= build-rtsan
TSAN_BUILD   ?= build-tsan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 20
# The tests through a real sound server (label soundserver) load both cores
# and measure what is heard: they run alone, after the others. Every test runs
# once and must pass.
CTEST_SUITE = ctest --output-on-failure -j2 -LE soundserver && \
	ctest --output-on-failure -L soundserver
SANITIZER_ENV = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp:print_suppressions=0

.PHONY: all deps deps-test configure configure-test build build-test test test-normal test-asan test-rtsan \
	test-tsan test-fuzz fuzz-build run package clean

all: build

# What building and running need; the tests' tools come with `make test`.
deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps --test

# The programs alone, without the tests and benchmarks (and without their
# packages); `make test` configures the same tree with them.
configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DPLENX_BUILD_TESTS=OFF $(CMAKE_ARGS) >/dev/null

configure-test: deps-test
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DPLENX_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

build-test: configure-test
	@cmake --build $(BUILD)

test: test-normal test-asan test-rtsan test-tsan test-fuzz

test-normal: build-test
	@cd $(BUILD) && $(CTEST_SUITE)

test-asan: deps-test
	@cmake -S . -B $(ASAN_BUILD) -G $(GENERATOR) -DPLENX_SANITIZE=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && export $(SANITIZER_ENV) && $(CTEST_SUITE)

# Any allocation, lock or system call on the device callback (a function marked
# DRELVIX_NONBLOCKING) ends the test that made it. Debug, so that the engine's
# own checks run too.
test-rtsan: deps-test
	@CC=clang-22 CXX=clang++-22 cmake -S . -B $(RTSAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
		-DPLENX_RTSAN=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RTSAN_BUILD) --target engine_realtime_test engine_voice_test engine_resampler_test
	@cd $(RTSAN_BUILD) && \
		RTSAN_OPTIONS=halt_on_error=1:external_symbolizer_path=$$(command -v llvm-symbolizer) \
		ctest --output-on-failure -R 'RealtimeTest|OrderingTest|VoiceTest|ChangeTest|PositionTest|ResamplerTest'

# Any data race between the caller's thread, the worker and the output's
# thread ends the test that shows it; so does one between the player's
# thread and its as-run writer. Debug, so that the engine's own checks
# of its threading rules run too. libpulse and PortAudio are not built with
# the sanitizer, and their threads order what they share with atomics it
# cannot see: the cases through a sound server stay with the other steps.
TSAN_TESTS = engine_mixer_test engine_voice_test engine_realtime_test client_asrun_tests
test-tsan: deps-test
	@CC=clang-22 CXX=clang++-22 cmake -S . -B $(TSAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
		-DPLENX_TSAN=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) --target $(TSAN_TESTS)
	@cd $(TSAN_BUILD) && \
		TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$$(command -v llvm-symbolizer) \
		ctest --output-on-failure -R 'MixerTest|MixerThreadTest|RealtimeTest|OrderingTest|VoiceTest|ChangeTest|PositionTest|AsRunQueueTest' \
		-E 'server|device'

# Only the fuzz targets and what they link are built here; the coverage
# instrumentation reaches every library they use. scripts/fuzz-campaign
# builds them the same way.
fuzz-build: deps-test
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G $(GENERATOR) -DPLENX_SANITIZE=ON \
		-DPLENX_FUZZ=ON -DPLENX_FUZZ_SECONDS=$(FUZZ_SECONDS) \
		-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
		$(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets

test-fuzz: fuzz-build
	@cd $(FUZZ_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j2 -L fuzz

# Only what the demo needs, so that a fresh clone starts quickly.
run: configure
	@cmake --build $(BUILD) --target Server Client plenx-demo-sounds
	@scripts/run-demo $(BUILD)

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RTSAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
