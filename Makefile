# SPDX-License-Identifier: MIT
# The two everyday commands, `make run` and `make test`, plus the build, fuzz and benchmark helpers.
.PHONY: all deps build run test release bench fuzz screenshot install package clean

SAMPLE := samples/sample-map.png
# What `make run` needs: the window, the command line and the sample map's generator; the
# tests, fuzzers and benchmarks are built only by the targets that run them.
RUN_TARGETS := veltrask veltrask-cli make_sample_map
# `make install PREFIX=... DESTDIR=...` and `make package` install and pack these programs only.
PREFIX ?= /usr/local
INSTALL_TARGETS := veltrask veltrask-cli

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target $(RUN_TARGETS)
	scripts/run-sample

test: deps
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

release: build

# The whole-job benchmark runs OpenCV's Python binding beside veltrask-cli and the skew benchmark
# Leptonica beside the skew finder; install-deps --bench adds both.
bench: deps
	scripts/install-deps --bench
	cmake --preset release >/dev/null
	cmake --build --preset release --target veltrask-bench veltrask-job-bench veltrask-window-bench veltrask-skew-bench veltrask-cli
	build/release/bench/veltrask-bench
	build/release/bench/veltrask-job-bench
	build/release/bench/veltrask-window-bench
	build/release/bench/veltrask-skew-bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers

screenshot: build
	scripts/screenshot

install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target $(INSTALL_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

package: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target $(INSTALL_TARGETS)
	cd build/release && cpack
	@ls build/release/veltrask_*.deb

clean:
	rm -rf build
