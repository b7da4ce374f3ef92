# Top-level entry points; CMake does the building, CTest runs the tests.
BUILD_DIR ?= build/host
# A modest default: CI and the developers' machines are shared.
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 4 ] && n=4; echo $$n)
OCTAVE_DIR = $(BUILD_DIR)/octave
# Debian's interpreter, which sees Debian's numpy, scikit-learn and pybind11.
PYTHON ?= /usr/bin/python3

.PHONY: all deps deps-octave deps-bench deps-python deps-all configure build check test demo clean \
	sanitize fuzz hosttests bench windows dist dist-matlab release \
	python pythontests pythondist quality docs

all: build

deps:
	tools/install-deps.sh
deps-octave:
	tools/install-deps.sh octave
deps-bench:
	tools/install-deps.sh octave bench
deps-python:
	tools/install-deps.sh python
# Everything make test needs: Octave, mingw-w64 and wine, clang for the fuzzer,
# valgrind and tmux for the host tests, qemu for other processors.
deps-all:
	tools/install-deps.sh octave openblas windows fuzz hosttests qemu format python docs

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON)

build: deps-octave configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The example: a metric learnt on the Wine data through the toolbox, held-out
# k-NN error before and after, and a figure of the held-out points. Builds only
# the Octave module.
DEMO_FIGURE = build/demo/wine_demo.png
demo: deps-octave configure
	tools/install-deps.sh openblas
	cmake --build $(BUILD_DIR) --target kelvara_octave
	mkdir -p $(dir $(DEMO_FIGURE))
	KELVARA_DEMO_FIGURE=$(CURDIR)/$(DEMO_FIGURE) octave-cli --no-gui --norc --no-history \
		--no-window-system --path $(OCTAVE_DIR) --path toolbox examples/wine_demo.m

# The benchmark of kelvara_fit's defaults: held-out 4-NN error of the defaults
# against Euclidean, standardised, LDA, within-class Mahalanobis and NCA (with
# and without a StandardScaler, in Python on the same folds) baselines on 17
# data sets, 10 seeded 2-fold splits (QUALITY_MODE=quick: 2 splits), and each
# method's seconds. Writes quality.csv, quality.md and quality.png to
# QUALITY_DIR; docs/quality.md keeps the tables. Not part of make test.
QUALITY_DIR ?= build/quality
QUALITY_MODE ?= full
quality: deps-octave deps-python configure
	tools/install-deps.sh openblas quality
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave kelvara_python
	OPENBLAS_NUM_THREADS=$${OPENBLAS_NUM_THREADS:-1} KELVARA_QUALITY_PYTHON=$(PYTHON) \
		PYTHONPATH=$(CURDIR)/$(BUILD_DIR)/python PYTHONDONTWRITEBYTECODE=1 \
		octave-cli --no-gui --norc --no-history \
		--no-window-system --path $(OCTAVE_DIR) --path toolbox --path tests/quality \
		--eval "quality_benchmark('$(CURDIR)/$(QUALITY_DIR)', '$(QUALITY_MODE)');"

# The main suite: the C++ tests, the Octave tests, and (where mingw-w64 and wine
# are installed) the Windows module under wine.
check: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE 'host|python'

# Every suite, each reported with its time, then a summary.
test: deps-all
	tests/run_suites.sh \
		"main=$(MAKE) --no-print-directory check" \
		"sanitizers=$(MAKE) --no-print-directory sanitize" \
		"fuzzer=$(MAKE) --no-print-directory fuzz" \
		"host=$(MAKE) --no-print-directory hosttests" \
		"python=$(MAKE) --no-print-directory pythontests"

# The Python package in $(BUILD_DIR)/python (importable with PYTHONPATH set to
# it); `pip install --no-build-isolation ./python` builds the same target.
python: deps-python configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_python

# The Python package's wheel and source archive in $(DIST_DIR)/python (apart from
# the Octave package, whose name is the same), built offline by python/setup.py:
# the source archive first, then the wheel from it.
pythondist: deps-python
	KELVARA_JOBS=$(JOBS) $(PYTHON) -m build --no-isolation --outdir $(DIST_DIR)/python python

# The Python package's tests (pytest): against the Octave module and the golden
# problems, the refusal table, scikit-learn's estimator checks, Ctrl-C, threads,
# and pip's install into a temporary folder.
pythontests: deps-octave python
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave
	ctest --test-dir $(BUILD_DIR) --output-on-failure -L python

# The user documentation, a site in $(SITE_DIR)/html from the sources in site/:
# what kelvara is, installing, the examples run with their figures, the API
# from the docstrings and the toolbox's help, the measured tables, NEWS.
# Warnings are errors. docs/ is for developers.
SITE_DIR ?= build/site
docs: deps-octave deps-python configure
	tools/install-deps.sh docs
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave kelvara_python
	PYTHON=$(PYTHON) site/build.sh $(SITE_DIR) $(BUILD_DIR)/python $(OCTAVE_DIR) \
		$$(command -v octave-cli)

clean:
	rm -rf build

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer; any
# report, leaks included, aborts the test that caused it (the options travel
# with the tests).
SANITIZE_DIR ?= build/sanitize
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# libFuzzer (clang) over mexFunction on the stand-in host, under ASan and
# UBSan, for FUZZ_SECONDS; its log and findings stay in $(FUZZ_DIR).
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
fuzz:
	tools/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKELVARA_SANITIZE=ON -DKELVARA_FUZZ=ON -DKELVARA_FUZZ_SECONDS=$(FUZZ_SECONDS) \
		-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target gateway_fuzzer
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -R '^fuzz\.'

# The Octave module in the real host: memcheck on a call per case, a soak of
# 10,000 calls, and Ctrl-C during a long solve in an interactive session.
hosttests: build
	tools/install-deps.sh hosttests
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -L host

# Kernel benchmarks (Google Benchmark): scalar form against the vectorised forms,
# single-threaded, ratios printed at the end, the step and G·B against their
# OpenBLAS peers (one thread, on the kernels OpenBLAS picks for this processor:
# no core or cache size forced through its environment variables), and the
# step's plot drawn by gnuplot from their CSV. Then the shipped Octave module
# (as make demo builds it) against the plain literal loop and the full form on
# OpenBLAS, each built as a module of its own, at the margin, in one Octave
# process. Its own build directory and project, so that `make test` never
# builds it; everything it writes stays in $(BENCH_DIR).
BENCH_DIR ?= build/bench
OPENBLAS_ITS_OWN = env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1
bench: deps-bench configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave
	cmake -S bench -B $(BENCH_DIR)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target kernel_bench literal_loop_module
	$(OPENBLAS_ITS_OWN) $(BENCH_DIR)/kernel_bench $(BENCH_ARGS)
	gnuplot -e "csv='$(BENCH_DIR)/kernel_bench.csv'; png='$(BENCH_DIR)/projection_step.png'" \
		bench/projection_step.gp
	@echo "wrote $(BENCH_DIR)/projection_step.png"
	KELVARA_BENCH_OUT=$(CURDIR)/$(BENCH_DIR) $(OPENBLAS_ITS_OWN) octave-cli --no-gui --norc \
		--no-history --no-window-system --path $(OCTAVE_DIR) --path $(BENCH_DIR)/literal \
		bench/module_margin.m

# The Windows modules $(WINDOWS_DIR)/kelvara_mex.mexw64 and kelvara_core.mexw64, cross-built with mingw-w64
# together with the stand-in host that its tests run under wine.
WINDOWS_DIR ?= $(BUILD_DIR)/windows
windows:
	tools/install-deps.sh windows
	windows/cross-build.sh $(WINDOWS_DIR)

# The release archives in $(DIST_DIR). `make dist`: the Octave package
# kelvara-<version>.tar.gz, from the sources alone (pkg install builds its
# module with Octave's own mkoctfile): no cross-compiler, no wine.
# `make dist-matlab`: the MATLAB archive kelvara-<version>.zip (both modules
# for Windows, Linux and Octave, the toolbox, kelvara_build.m with the sources
# it compiles), which needs the Windows modules that `make windows` cross-builds
# with mingw-w64; the Linux ones are targets of the build here.
# `make pythondist`: the Python package's wheel and source archive, in python/.
# `make release`: all three.
DIST_DIR ?= build/dist
dist:
	tools/make-package.sh . $(DIST_DIR)

LINUX_MODULE_DIR = $(BUILD_DIR)/matlab_linux
dist-matlab: windows deps-octave configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvara_octave kelvara_matlab_linux
	cmake -DSOURCE_DIR=$(CURDIR) -DWINDOWS_MODULE=$(CURDIR)/$(WINDOWS_DIR)/kelvara_mex.mexw64 \
		-DOCTAVE_MODULE=$(CURDIR)/$(OCTAVE_DIR)/kelvara_mex.mex \
		-DWINDOWS_CORE_MODULE=$(CURDIR)/$(WINDOWS_DIR)/kelvara_core.mexw64 \
		-DOCTAVE_CORE_MODULE=$(CURDIR)/$(OCTAVE_DIR)/kelvara_core.mex \
		-DOCTAVE_CORE_OCT=$(CURDIR)/$(OCTAVE_DIR)/kelvara_core.oct \
		-DLINUX_MODULE=$(CURDIR)/$(LINUX_MODULE_DIR)/kelvara_mex.mexa64 \
		-DLINUX_CORE_MODULE=$(CURDIR)/$(LINUX_MODULE_DIR)/kelvara_core.mexa64 \
		-DOUT_DIR=$(CURDIR)/$(DIST_DIR) -P cmake/dist.cmake

release: dist dist-matlab pythondist
