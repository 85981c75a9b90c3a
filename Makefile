# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
.PHONY: run test test-sanitize fuzz build deps bench format check-format

JOBS ?= $(shell nproc)

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	build/default/src/main/orlin-video-converter

test: build
	scripts/run-tests default

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	scripts/run-tests sanitize

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz

# make format: clang-format over the C and C++ files, prettier over the page; make check-format
# changes nothing and names the files that differ (make test checks the same).
format: deps
	scripts/format

check-format: deps
	scripts/format --check
