# SPDX-License-Identifier: MIT
# The two everyday commands, `make run` and `make test`, plus the build, fuzz and benchmark helpers.
.PHONY: all deps build run test release bench fuzz screenshot install package check-package clean

SAMPLE := samples/sample-map.png
# What `make run` needs: the window, the command line and the sample map's generator; the
# tests, fuzzers and benchmarks are built only by the targets that run them.
RUN_TARGETS := veltrask veltrask-cli make_sample_map
# `make install PREFIX=... DESTDIR=...` and `make package` install and pack these programs only,
# with their compressed manual pages and change log.
PREFIX ?= /usr/local
INSTALL_TARGETS := veltrask veltrask-cli veltrask-docs
# The configuration that `make package` and `make check-package` build: CI names ci-release, the
# release build with warnings as errors.
PACKAGE_PRESET ?= release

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

# After the run, the tests that did not run are listed with the reason each gave.
test: deps
	cmake --preset dev
	cmake --build --preset dev
	status=0; ctest --preset dev --output-junit junit.xml || status=$$?; scripts/report-skipped build/dev; exit $$status

release: build

# The whole-job benchmark runs OpenCV's Python binding beside veltrask-cli and the skew benchmark
# Leptonica beside the skew finder; install-deps --bench adds both. The GeoTIFF benchmark runs
# gdalwarp (gdal-bin), which the tests need as well, and the lossless JPEG benchmark jpegtran
# (libjpeg-turbo-progs, also from install-deps --bench).
bench: deps
	scripts/install-deps --bench
	cmake --preset release >/dev/null
	cmake --build --preset release --target veltrask-bench veltrask-job-bench veltrask-gdalwarp-bench veltrask-jpeg-turn-bench veltrask-georef-bench veltrask-crs-bench veltrask-window-bench veltrask-skew-bench veltrask-cli
	build/release/bench/veltrask-bench
	build/release/bench/veltrask-job-bench
	build/release/bench/veltrask-gdalwarp-bench
	build/release/bench/veltrask-jpeg-turn-bench
	build/release/bench/veltrask-georef-bench
	build/release/bench/veltrask-crs-bench
	build/release/bench/window/veltrask-window-bench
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
	cmake --preset $(PACKAGE_PRESET) >/dev/null
	cmake --build --preset $(PACKAGE_PRESET) --target $(INSTALL_TARGETS)
	rm -f build/$(PACKAGE_PRESET)/veltrask_*.deb
	cd build/$(PACKAGE_PRESET) && cpack
	@ls build/$(PACKAGE_PRESET)/veltrask_*.deb

# The package as Debian's checkers see it: lintian without errors or warnings, and
# hardening-check on both programs.
check-package: package
	cmake --build --preset $(PACKAGE_PRESET) --target $(RUN_TARGETS)
	scripts/install-deps --check-package
	scripts/check-package build/$(PACKAGE_PRESET)/veltrask_*.deb

clean:
	rm -rf build
