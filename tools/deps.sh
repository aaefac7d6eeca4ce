#!/usr/bin/env bash
# Installs the Debian packages that a part of the build needs, when they are
# missing.  The Makefile and CI both call it, so the package lists live here.
#
#   tools/deps.sh GROUP... [--optional GROUP...]
#
# Groups after --optional are installed only when that needs no question
# (running as root, or sudo whose policy asks no password, whatever it has
# cached); otherwise one line says how to get them and the script ends with
# status 0.  Nothing's recommends are installed: every package the build
# uses is named.  A missing required group
# that cannot be installed ends it with the exact apt-get line and status 1.
# When everything is there it only asks dpkg-query: no apt-get, no sudo.
# CI set in the environment: nothing is ever asked (sudo -n).
set -euo pipefail

# The packages of GROUP, and why they are needed.
group_packages() {
  case "$1" in
    build)   echo "cmake g++ make" ;;
    submit)  echo "libcurl4-openssl-dev" ;;
    test)    echo "libgtest-dev libgmock-dev openssl" ;;
    sound)   echo "libsdl2-dev" ;;
    fuzz)    echo "clang libclang-rt-14-dev" ;;
    web)     echo "emscripten node-terser" ;;
    browser) echo "chromium npm" ;;
    server)  echo "libmicrohttpd-dev libsqlite3-dev libpq-dev libssl-dev postgresql pkg-config nginx-light haproxy" ;;
    picture) echo "zlib1g-dev" ;;
    serve)   echo "python3" ;;
    window)  echo "xvfb xdotool openbox desktop-file-utils libx11-dev" ;;
    bench)   echo "tmux" ;;
    deb)     echo "build-essential debhelper dpkg-dev fakeroot lintian devscripts appstream desktop-file-utils autopkgtest piuparts debootstrap diffoscope-minimal curl" ;;
    *) echo "tools/deps.sh: unknown group '$1' (build submit test sound fuzz web browser server picture serve window bench deb)" >&2; exit 2 ;;
  esac
}
group_reason() {
  case "$1" in
    build)   echo "needed to build the game" ;;
    submit)  echo "for --submit over HTTP and HTTPS" ;;
    test)    echo "needed by the tests" ;;
    sound)   echo "for sound" ;;
    fuzz)    echo "needed by the fuzz targets" ;;
    web)     echo "needed by the browser build" ;;
    browser) echo "needed by the browser test" ;;
    server)  echo "for the score server, its tests and its TLS proxy examples" ;;
    picture) echo "needed to draw the README's picture" ;;
    serve)   echo "for the page's file server (python3 -m http.server)" ;;
    window)  echo "needed by the window's tests" ;;
    bench)   echo "for the terminal benchmark in tmux" ;;
    deb)     echo "needed to build and check the Debian packages" ;;
  esac
}

# A package counts as there when dpkg has it installed, or, for a tool, when
# its command is on the PATH (a compiler or CMake installed another way).
installed() {
  case "$1" in
    cmake | g++ | make | npm | python3) command -v "$1" >/dev/null 2>&1 && return 0 ;;
    clang) command -v clang++ >/dev/null 2>&1 && return 0 ;;
    emscripten) command -v emcmake >/dev/null 2>&1 && return 0 ;;
    chromium) command -v chromium >/dev/null 2>&1 || command -v chromium-browser >/dev/null 2>&1 && return 0 ;;
  esac
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

required=() optional=()
mode=required
for arg in "$@"; do
  case "$arg" in
    --optional) mode=optional ;;
    -*) echo "tools/deps.sh: unknown option '$arg'" >&2; exit 2 ;;
    *) group_packages "$arg" >/dev/null; if [ "$mode" = required ]; then required+=("$arg"); else optional+=("$arg"); fi ;;
  esac
done

# Not a Debian system: nothing to check with; CMake says what it misses.
command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 || exit 0

# The missing packages, required (need) and optional (want), with one
# "packages (reason)" part per group for the messages.
missing_of() { # GROUP -> its missing packages, on one line
  local p out=()
  for p in $(group_packages "$1"); do installed "$p" || out+=("$p"); done
  echo "${out[*]}"
}
need=() need_parts=() want=() want_parts=()
for g in ${required[@]+"${required[@]}"}; do
  m="$(missing_of "$g")"
  [ -n "$m" ] || continue
  need+=($m); need_parts+=("$m ($(group_reason "$g"))")
done
for g in ${optional[@]+"${optional[@]}"}; do
  m="$(missing_of "$g")"
  [ -n "$m" ] || continue
  want+=($m); want_parts+=("$m ($(group_reason "$g"))")
done
[ ${#need[@]} -gt 0 ] || [ ${#want[@]} -gt 0 ] || exit 0

join() { local out="" part; for part in "$@"; do out+="${out:+, }$part"; done; echo "$out"; }

# How apt-get can run here: as root directly, else through sudo; "silent"
# when that asks nothing (root, or sudo without a password).  Whether sudo
# asks is its policy's answer, the cached password set aside (-k), so that
# what is installed never depends on a password typed a moment ago.  A
# password is asked for only on a terminal, and never in CI.
runner=() can=yes silent=yes hint="sudo apt-get install --no-install-recommends"
if [ "$(id -u)" -eq 0 ]; then
  hint="apt-get install --no-install-recommends"
elif command -v sudo >/dev/null 2>&1 && sudo -n -k true 2>/dev/null; then
  runner=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -z "${CI:-}" ] && { : </dev/tty; } 2>/dev/null; then
  runner=(sudo) silent=no # sudo asks for the password on the terminal
else
  can=no silent=no
fi

# The optional packages join only when they need no question.
if [ ${#want[@]} -gt 0 ] && [ "$silent" = no ]; then
  echo "tallybot: going on without $(join "${want_parts[@]}"); to add it: $hint ${want[*]}" >&2
  want=() want_parts=()
fi
[ ${#need[@]} -gt 0 ] || [ ${#want[@]} -gt 0 ] || exit 0

cannot_install() {
  echo "tallybot: missing $(join "${need_parts[@]}"); install with: $hint ${need[*]}" >&2
  exit 1
}
[ "$can" = yes ] || cannot_install

echo "tallybot: installing $(join ${need_parts[@]+"${need_parts[@]}"} ${want_parts[@]+"${want_parts[@]}"})" >&2
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
apt=(${runner[@]+"${runner[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=300)
if "${apt[@]}" update >"$log" 2>&1 &&
   "${apt[@]}" -y install --no-install-recommends ${need[@]+"${need[@]}"} ${want[@]+"${want[@]}"} >>"$log" 2>&1; then
  exit 0
fi
tail -n 20 "$log" >&2
[ ${#need[@]} -eq 0 ] || cannot_install
echo "tallybot: going on without $(join "${want_parts[@]}"), which did not install; to add it: $hint ${want[*]}" >&2
