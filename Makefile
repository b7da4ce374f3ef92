# Top-level entry points; CMake does the building, CTest runs the tests.
BUILD_DIR ?= build/host
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test check clean bench sanitize fuzz deps-fuzz hosttests deps-hosttests deps-octave octave demo

all: build

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Octave, and the module build/octave/kelvara_mex.mex built with the rest.
OCTAVE_MODULE = build/octave/kelvara_mex.mex
OCTAVE_CLI = octave-cli --no-gui --norc --no-history

deps-octave: deps
	tools/install-deps.sh octave

octave: deps-octave build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@test -f $(OCTAVE_MODULE) || { echo "make octave: $(OCTAVE_MODULE) was not built" >&2; exit 1; }

# The example: a metric learnt on the Wine data through the toolbox, held-out
# k-NN error before and after, and a figure of the held-out points. Builds only
# the Octave module.
DEMO_FIGURE = build/demo/wine_demo.png
demo: deps-octave
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave
	mkdir -p $(dir $(DEMO_FIGURE))
	KELVARA_DEMO_FIGURE=$(CURDIR)/$(DEMO_FIGURE) $(OCTAVE_CLI) --path build/octave --path toolbox examples/wine_demo.m

# Every test: the main suite (C++, Octave, the Windows module under wine), then
# the sanitizers, the fuzzer and the module in the real host under memcheck,
# soaked and interrupted. `make check` is the main suite alone.
test: check sanitize fuzz hosttests

check: deps-windows build octave
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf build

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer; any
# report, leaks included, aborts the test that caused it.
SANITIZE_DIR ?= build/sanitize
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# libFuzzer (clang) over mexFunction on our host layer, under ASan and UBSan, for
# FUZZ_SECONDS. The seeds in tests/fuzz/corpus are read; what the run adds, and
# any crashing input, stays in $(FUZZ_DIR).
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60

deps-fuzz: deps
	tools/install-deps.sh fuzz

fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKELVARA_SANITIZE=ON -DKELVARA_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target gateway_fuzzer
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/artifacts
	$(SANITIZER_ENV) $(FUZZ_DIR)/tests/fuzz/gateway_fuzzer -max_total_time=$(FUZZ_SECONDS) \
		-max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_DIR)/artifacts/ $(FUZZ_DIR)/corpus tests/fuzz/corpus

# Kernel benchmarks (Google Benchmark): scalar form against the vectorised forms,
# single-threaded, ratios printed at the end. Its own build directory and project,
# so that `make test` never builds it.
BENCH_DIR ?= build/bench
bench: deps
	cmake -S bench -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target kernel_bench
	$(BENCH_DIR)/kernel_bench $(BENCH_ARGS)

# The Windows module build/windows/kelvara_mex.mexw64, cross-built with
# mingw-w64 together with the stand-in host that its tests run under wine
# (those tests are part of `make test` wherever mingw-w64 and wine are installed).
WINDOWS_DIR ?= build/windows
DIST_DIR ?= build/dist
.PHONY: deps-windows windows dist

deps-windows: deps
	tools/install-deps.sh windows

windows: deps-windows
	windows/cross-build.sh $(WINDOWS_DIR)

# The release archive $(DIST_DIR)/kelvara-<version>.zip: both modules, the help,
# the toolbox, kelvara_build.m with the sources it compiles, the README and the
# licence; and the Octave package $(DIST_DIR)/kelvara-<version>.tar.gz.
dist: windows octave
	cmake -DSOURCE_DIR=$(CURDIR) -DWINDOWS_MODULE=$(CURDIR)/$(WINDOWS_DIR)/kelvara_mex.mexw64 \
		-DOCTAVE_MODULE=$(CURDIR)/$(OCTAVE_MODULE) -DOUT_DIR=$(CURDIR)/$(DIST_DIR) -P cmake/dist.cmake
	tools/make-package.sh . $(DIST_DIR)

# The Octave module in the real host: memcheck on a call per case, a soak of
# 10,000 calls, and Ctrl-C during a long solve in an interactive session.
HOSTTESTS_DIR ?= build/hosttests

deps-hosttests: deps
	tools/install-deps.sh hosttests

hosttests: deps-hosttests octave
	tests/host/run_valgrind.sh $(HOSTTESTS_DIR)
	tests/host/run_soak.sh $(HOSTTESTS_DIR)
	tests/host/run_interrupt.sh $(HOSTTESTS_DIR)
