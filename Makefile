# The two commands of the README: `make test` and `make run`.
BUILD     ?= build
GENERATOR ?= Ninja
CMAKE_ARGS ?=

.PHONY: all deps configure build test run package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

run: build
	@scripts/run-demo $(BUILD)

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
