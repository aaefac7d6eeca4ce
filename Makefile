# The quick start: `make` builds the game, `make play` builds and starts it,
# `make test` builds and runs every test, `make help` lists the targets.  Each target first installs the Debian packages it
# needs when they are missing (tools/deps.sh says which and why); sound is
# installed only when that asks no password, else a note says how to get it.
# The build and ctest run on every core unless JOBS says how many.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
DEPS = bash tools/deps.sh
# The native configure steps show warnings and errors only: what is missing
# for sound, tools/deps.sh has already said.
CONFIGURE = --log-level=WARNING -DTALLYBOT_WERROR=$(WERROR)

.PHONY: build help play test asan-test tsan-test bench picture install uninstall clean web web-test web-deps \
	web-test-deps dist dist-check deb deb-check deb-test
.DEFAULT_GOAL := build

# The version, as CMake's project() sets it.
VERSION := $(shell sed -n '/^project/s/.*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

PREFIX ?= /usr/local

# The game as `make play` and `make picture` start it, and the program that
# draws the picture (a test names another build's).
TALLYBOT ?= ./build/release/tallybot
PICTURE ?= ./build/release/tallybot_picture

help:
	@echo 'make [target] [JOBS=N] [WERROR=ON]'
	@echo '  build (the default)  the game (Release), in build/release/tallybot'
	@echo '  play [ARGS=...]      builds the game and starts it in this terminal'
	@echo '  test                 builds the game with its tests and runs them all'
	@echo '  asan-test            the tests under AddressSanitizer and UBSan'
	@echo '  tsan-test            the tests of the threads that save, under ThreadSanitizer'
	@echo '  bench                the performance figures (bench/README.md)'
	@echo '  picture              the README'"'"'s picture from a headless run'
	@echo '  web                  the page (emscripten), in build/web/site'
	@echo '  web-test             the page played in headless Chromium'
	@echo '  install [PREFIX=...] what `make` built, under PREFIX (default /usr/local:'
	@echo '                       root; for yourself: make install PREFIX=$$HOME/.local)'
	@echo '  uninstall [PREFIX=...]  removes what install put under PREFIX'
	@echo '  dist                 build/tallybot-$(VERSION).tar.gz of the last commit'
	@echo '  dist-check           dist twice, same bytes; its tree built and tested offline'
	@echo '  deb                  the Debian packages of the last commit, in build/deb, and lintian'
	@echo '  deb-check            the packages built twice more elsewhere: the same bytes'
	@echo '  deb-test             the packages installed in a chroot: debian/tests, piuparts (root)'
	@echo '  clean                removes build/'
	@echo 'Each target installs the Debian packages it needs (tools/deps.sh),'
	@echo 'except install and uninstall, which install none.'

# Quitting the game, Ctrl-C too, is the normal end of play; where the game
# could not start (no terminal, one too small, a bad ARGS) its own message
# says why, so make adds no error line of its own.  A crash still fails.
# The shell outlives the signals that end the game (a Ctrl-C reaches the
# whole process group) to look at its status; the game itself, started
# with their default actions, answers them as it always does.
# After a signal that reached make too, the shell stays a moment, so that
# make's own handling of it finds its child still there to wait for (make
# 4.3 stops with "wait: No child processes" when the child is gone first).
play: build
	@trap : INT TERM HUP QUIT; $(TALLYBOT) $(ARGS); status=$$?; \
	case $$status in 129 | 130 | 131 | 143) sleep 0.2 ;; esac; \
	case $$status in 0 | 1 | 2 | 3 | 129 | 130 | 131 | 143) ;; *) exit $$status ;; esac

# One short line per step; CMake's whole log only where a step fails.
build:
	@$(DEPS) build --optional sound submit
	@bash tools/build.sh release $(JOBS) $(CONFIGURE)

test:
	@$(DEPS) build test submit --optional sound server window
	cmake --preset dev $(CONFIGURE) >/dev/null
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

asan-test:
	@$(DEPS) build test submit --optional sound server
	cmake --preset asan $(CONFIGURE) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The tests of the threads that save at once (the score files', the
# server's work queue and verifications) under ThreadSanitizer.
tsan-test:
	@$(DEPS) build test submit --optional sound server
	cmake --preset tsan $(CONFIGURE) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Prints the table of performance figures (see bench/README.md).
bench:
	@$(DEPS) build submit --optional sound bench
	cmake --preset bench --log-level=WARNING >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

# Makes the README's picture again from a headless run, with the page's
# glyphs and colours: beside the old one, which it replaces only when it was
# made whole.
picture: build
	@$(DEPS) picture
	@[ -x "$(PICTURE)" ] || bash tools/build.sh release $(JOBS) $(CONFIGURE)
	@new=docs/screenshot.png.new; trap 'rm -f "$$new" "$$new.dump"' EXIT; \
	$(TALLYBOT) --headless tools/picture.script --seed 3 >"$$new.dump" && \
	$(PICTURE) <"$$new.dump" >"$$new" && mv -f "$$new" docs/screenshot.png

# Installs the program, its manual page, the desktop entry and icons, and
# the server with its manual page when they were built, under PREFIX
# (DESTDIR honoured).  It installs no package: the build step here is the
# build's alone, and as root it is left out where `make` has built already,
# so that a `sudo make install` leaves nothing of root's in build/.
install:
	@if [ "$$(id -u)" != 0 ] || [ ! -x build/release/tallybot ]; then \
	  bash tools/build.sh release $(JOBS) $(CONFIGURE); fi
	cmake --install build/release --prefix $(PREFIX)
	@rm -f build/release/install_manifest.txt

# Removes what `make install` put under PREFIX: the files an install of
# this build puts in a scratch folder, and the game's own folders left empty.
uninstall:
	@[ -d build/release ] || { echo "tallybot: nothing built to know what to remove: run make first" >&2; exit 1; }
	@stage="$$(mktemp -d)"; trap 'rm -rf "$$stage"' EXIT; \
	DESTDIR="$$stage" cmake --install build/release --prefix $(PREFIX) >/dev/null && rm -f build/release/install_manifest.txt && \
	(cd "$$stage$(PREFIX)" && find . ! -type d | sort) | while IFS= read -r file; do \
	  target="$(DESTDIR)$(PREFIX)/$${file#./}"; \
	  if [ -e "$$target" ] || [ -L "$$target" ]; then rm -f "$$target" && echo "removed $$target"; fi; \
	done; \
	rmdir "$(DESTDIR)$(PREFIX)/share/tallybot/site" "$(DESTDIR)$(PREFIX)/share/tallybot" 2>/dev/null || true

clean:
	rm -rf build

# The source archive build/tallybot-VERSION.tar.gz of the last commit, its
# files in the folder tallybot-VERSION: the same bytes each time it is made
# of one commit (git archive stamps every file with the commit's time,
# SOURCE_DATE_EPOCH; gzip -n leaves out the name and time of its own).
DIST_NAME = tallybot-$(VERSION)
DIST = build/$(DIST_NAME).tar.gz
dist:
	@git diff --quiet HEAD -- || echo "tallybot: changes not committed are left out of $(DIST)" >&2
	@mkdir -p build
	@export SOURCE_DATE_EPOCH="$$(git log -1 --format=%ct)"; \
	git -c tar.umask=0022 archive --format=tar --prefix=$(DIST_NAME)/ HEAD | gzip -9 -n >$(DIST).new
	@mv -f $(DIST).new $(DIST)
	@echo $(DIST)

# The Debian packages tallybot, tallybot-server and tallybot-web (debian/),
# built from the source archive of `make dist` as its .orig.tar.gz with the
# committed debian/ as its packaging, in build/deb (tools/deb-build.sh);
# lintian finds no error and no warning, and appstreamcli and
# desktop-file-validate pass the packaged metainfo and desktop entry.
# deb-check builds them twice, in other folders at other times, and finds
# the same bytes (tools/deb-reproducible.sh); deb-test runs debian/tests on
# the packages installed in a Debian 12 chroot, and piuparts installs,
# removes and purges them there (tools/deb-test.sh; as root).
DEB_DIR = build/deb
deb: dist
	@$(DEPS) build submit test sound server window picture web deb
	@bash tools/deb-build.sh $(DIST) $(DEB_DIR) $(JOBS)
	lintian --fail-on error,warning --display-info $(DEB_DIR)/tallybot_$(VERSION)-*.changes
	appstreamcli validate --no-net $(DEB_DIR)/$(DIST_NAME)/debian/tallybot/usr/share/metainfo/*.metainfo.xml
	desktop-file-validate $(DEB_DIR)/$(DIST_NAME)/debian/tallybot/usr/share/applications/*.desktop

deb-check: dist
	@$(DEPS) build submit test sound server window picture web deb
	@bash tools/deb-reproducible.sh $(DIST) $(JOBS)

deb-test: deb
	@bash tools/deb-test.sh $(DEB_DIR)/tallybot_$(VERSION)-*.changes

# The archive made twice gives the same bytes, and its tree, unpacked away
# from git, builds and passes `make test` with no git and no network.
dist-check:
	@JOBS=$(JOBS) bash tools/dist-check.sh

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
