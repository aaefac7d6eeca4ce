# The quick start: `make play` builds and starts the game, `make test` builds
# and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF

.PHONY: play build test asan-test bench picture install clean

PREFIX ?= /usr/local

play: build
	./build/release/tallybot $(ARGS)

build:
	cmake --preset release -DTALLYBOT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release -j $(JOBS)

test:
	cmake --preset dev -DTALLYBOT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev

asan-test:
	cmake --preset asan -DTALLYBOT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Prints the table of performance figures (see bench/README.md).
bench:
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

# Makes the README's picture again from a headless run.
picture: build
	./build/release/tallybot --headless tools/picture.script --seed 3 | python3 tools/picture.py > docs/screenshot.svg

# Installs the program and its manual page under PREFIX (DESTDIR honoured).
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
