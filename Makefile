# Top-level entry points; CMake does the building, CTest runs the tests.
BUILD_DIR ?= build/host
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test clean

all: build

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf build
