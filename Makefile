# The quick start: `make play` builds and starts the game, `make test` builds
# and runs every test.  Each target first installs the Debian packages it
# needs when they are missing (tools/deps.sh says which and why); sound is
# installed only when that asks no password, else a note says how to get it.
# The build and ctest run on every core unless JOBS says how many.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
DEPS = bash tools/deps.sh
# The native configure steps show warnings and errors only: what is missing
# for sound, tools/deps.sh has already said.
CONFIGURE = --log-level=WARNING -DTALLYBOT_WERROR=$(WERROR)

.PHONY: play build test asan-test tsan-test bench picture install clean web web-test web-deps web-test-deps

PREFIX ?= /usr/local

# The game as `make play` and `make picture` start it (a test names another
# build's), and the picture's Python.
TALLYBOT ?= ./build/release/tallybot
PYTHON ?= python3

# Quitting the game, Ctrl-C too, is the normal end of play; where the game
# could not start (no terminal, one too small, a bad ARGS) its own message
# says why, so make adds no error line of its own.  A crash still fails.
# The shell outlives the signals that end the game (a Ctrl-C reaches the
# whole process group) to look at its status; the game itself, started
# with their default actions, answers them as it always does.
play: build
	@trap : INT TERM HUP QUIT; $(TALLYBOT) $(ARGS); status=$$?; \
	case $$status in 0 | 1 | 2 | 3 | 129 | 130 | 131 | 143) ;; *) exit $$status ;; esac

# One short line per step; CMake's whole log only where a step fails.
build:
	@$(DEPS) build --optional sound
	@bash tools/build.sh release $(JOBS) $(CONFIGURE)

test:
	@$(DEPS) build test --optional sound server window
	cmake --preset dev $(CONFIGURE) >/dev/null
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

asan-test:
	@$(DEPS) build test --optional sound server
	cmake --preset asan $(CONFIGURE) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The tests of the threads that save at once (the score files', the
# server's work queue and verifications) under ThreadSanitizer.
tsan-test:
	@$(DEPS) build test --optional sound server
	cmake --preset tsan $(CONFIGURE) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Prints the table of performance figures (see bench/README.md).
bench:
	@$(DEPS) build --optional sound bench
	cmake --preset bench --log-level=WARNING >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

# Makes the README's picture again from a headless run, with the page's
# glyphs and colours: beside the old one, which it replaces only when it was
# made whole.
picture: build
	@$(DEPS) picture
	@new=docs/screenshot.png.new; trap 'rm -f "$$new" "$$new.dump"' EXIT; \
	$(TALLYBOT) --headless tools/picture.script --seed 3 >"$$new.dump" && \
	$(PYTHON) tools/picture.py <"$$new.dump" >"$$new" && mv -f "$$new" docs/screenshot.png

# Installs the program and its manual page under PREFIX (DESTDIR honoured).
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build

# The browser build: the game compiled to WebAssembly with Debian's emscripten,
# gathered with its page into build/web/site, a folder of static files (see
# the README's "In the browser").  web-test plays it in headless Chromium.
WEB_DIR ?= build/web
# Debian's emscripten finds its JavaScript parser (node-acorn) here, also when
# node is not Debian's own.
WEB_ENV = NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

web-deps:
	@$(DEPS) build web

web-test-deps:
	@$(DEPS) build web browser --optional sound

# The browser test's driver (playwright-core); the page itself needs no package.
web/node_modules/.package-lock.json: web/package.json web/package-lock.json | web-test-deps
	cd web && npm ci --no-audit --no-fund

# One short line per step, as the native build.
web: web-deps
	@$(WEB_ENV) CONFIGURE_WITH=emcmake bash tools/build.sh --dir $(WEB_DIR) web $(JOBS) \
	  -DCMAKE_BUILD_TYPE=Release -DTALLYBOT_WERROR=$(WERROR)

web-test: web-test-deps web build web/node_modules/.package-lock.json
	TALLYBOT_SITE=$(WEB_DIR)/site TALLYBOT_NATIVE=build/release/tallybot node --test tests/web/
