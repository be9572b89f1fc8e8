# SPDX-License-Identifier: MIT
# The two everyday commands, `make run` and `make test`, plus the build, fuzz and benchmark helpers.
.PHONY: all deps build run test release bench fuzz screenshot clean

SAMPLE := samples/sample-map.png

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	scripts/run-sample

test: deps
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

release: build

bench: build
	build/release/bench/veltrask-bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers

screenshot: build
	scripts/screenshot

clean:
	rm -rf build
