#!/usr/bin/env bash
# Tests the built Debian packages installed in a clean Debian 12 (bookworm)
# chroot, as Debian's own infrastructure does:
#
#   tools/deb-test.sh CHANGES [autopkgtest|piuparts]...
#
# autopkgtest: the tests of debian/tests, with the packages of CHANGES and
#   the test's dependencies installed in a fresh copy of the chroot, on the
#   source of CHANGES (the tests read its recorded runs and replays).
# piuparts: the packages installed, removed and purged in another fresh
#   copy, leaving nothing behind.
# Both by default.  A chroot needs root: anyone else is told that the step
# is skipped, and why, with status 0.  The chroot is made once with
# debootstrap from the archive apt uses here (minbase) and kept as a
# tarball in build/deb-base/ (BASE_TGZ names another).  The logs stay in
# build/deb-test-logs/.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/deb-test.sh CHANGES [autopkgtest|piuparts]..." >&2; exit 2; }
given="$1"
changes="$(realpath "$1")"
shift
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(autopkgtest piuparts)
cd "$(dirname "$0")/.."

if [ "$(id -u)" != 0 ]; then
  echo "tallybot: skipped ${steps[*]}: a chroot needs root (run as root: bash tools/deb-test.sh $given ${steps[*]})"
  exit 0
fi

suite=bookworm
mirror="${DEB_MIRROR:-http://deb.debian.org/debian}"
base="${BASE_TGZ:-$PWD/build/deb-base/$suite.tgz}"
work="$(mktemp -d "$PWD/build/deb-test.XXXXXX")"
trap 'rm -rf --one-file-system "$work"' EXIT
logs="$PWD/build/deb-test-logs"
rm -rf "$logs" && mkdir -p "$logs"

seconds() { echo $(($(date +%s) - $1))s; }

if [ ! -s "$base" ]; then
  start=$(date +%s)
  mkdir -p "$(dirname "$base")"
  debootstrap --variant=minbase "$suite" "$work/base" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    { tail -n 20 "$logs/debootstrap.log" >&2; echo "tallybot: debootstrap failed" >&2; exit 1; }
  tar -C "$work/base" -czf "$base.new" . && mv -f "$base.new" "$base"
  rm -rf --one-file-system "$work/base"
  echo "tallybot: made the $suite chroot $base in $(seconds "$start")"
fi

for step in "${steps[@]}"; do
  start=$(date +%s)
  case "$step" in
    autopkgtest)
      # A fresh copy of the chroot, with the host's name server and its own
      # /proc (in a mount namespace of its own, gone when the run ends).
      root="$work/autopkgtest-root"
      mkdir -p "$root"
      tar -xzf "$base" -C "$root"
      cp /etc/resolv.conf "$root/etc/resolv.conf"
      status=0
      unshare --mount --propagation private sh -c \
        'mount -t proc proc "$1/proc" && exec autopkgtest "$2" -o "$3" -- chroot "$1"' \
        sh "$root" "$changes" "$logs/autopkgtest-out" >"$logs/autopkgtest.log" 2>&1 || status=$?
      cat "$logs/autopkgtest-out/summary" 2>/dev/null || true
      if [ "$status" != 0 ]; then
        tail -n 60 "$logs/autopkgtest.log" >&2
        echo "tallybot: autopkgtest failed (status $status)" >&2
        exit 1
      fi
      rm -rf --one-file-system "$root"
      ;;
    piuparts)
      # Every binary package of CHANGES but the debug symbols, at once.
      dir="$(dirname "$changes")"
      debs=()
      for file in $(sed -n '/^Files:/,/^[^ ]/s/^ .* \([^ ]*\.deb\)$/\1/p' "$changes"); do
        case "$file" in *-dbgsym_*) ;; *) debs+=("$dir/$file") ;; esac
      done
      if ! piuparts --basetgz "$base" --distribution "$suite" --mirror "$mirror main" \
             --tmpdir "$work" "${debs[@]}" >"$logs/piuparts.log" 2>&1; then
        tail -n 60 "$logs/piuparts.log" >&2
        echo "tallybot: piuparts failed" >&2
        exit 1
      fi
      tail -n 1 "$logs/piuparts.log"
      ;;
    *) echo "tools/deb-test.sh: unknown step '$step' (autopkgtest piuparts)" >&2; exit 2 ;;
  esac
  echo "tallybot: $step passed in $(seconds "$start")"
done
