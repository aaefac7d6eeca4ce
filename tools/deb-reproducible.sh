#!/usr/bin/env bash
# The Debian packages of the last commit, built twice, are the same bytes:
# the two builds run one after the other (at different times), in folders
# of different names and depths, under other time zones, locales and
# umasks; every .deb of one is compared with its namesake in the other, and
# where two differ diffoscope says where.
#
#   tools/deb-reproducible.sh ARCHIVE JOBS [FIRST]
#
# ARCHIVE is make dist's source archive.  FIRST, when given, is the folder
# of a build already made of this commit (make deb's build/deb): only the
# second build runs then; a build of another commit is made again.  The second build leaves out the tests
# (DEB_BUILD_OPTIONS=nocheck): they build no file that is packaged, and the
# first build has run them.  Status 0 when every package is the same.
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: tools/deb-reproducible.sh ARCHIVE JOBS [FIRST]" >&2; exit 2; }
archive="$(realpath "$1")" jobs="$2" first="${3:-}"
cd "$(dirname "$0")/.."

out=build/deb-reproducible
mkdir -p "$out"
seconds() { echo $(($(date +%s) - $1))s; }

if [ -n "$first" ] && [ "$(cat "$first/commit" 2>/dev/null)" != "$(git rev-parse HEAD)" ]; then
  echo "tallybot: $first is not a build of the last commit: building it again elsewhere"
  first=""
fi
if [ -z "$first" ]; then
  first="$out/a"
  start=$(date +%s)
  (umask 0022 && TZ=UTC LC_ALL=C.UTF-8 bash tools/deb-build.sh "$archive" "$first" "$jobs")
  echo "tallybot: the first build took $(seconds "$start")"
fi
second="$out/the-second-build/in/a/deeper/folder"
start=$(date +%s)
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=POSIX DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
   bash tools/deb-build.sh "$archive" "$second" "$jobs")
echo "tallybot: the second build took $(seconds "$start")"

status=0 compared=0
for deb in "$first"/*.deb; do
  name="$(basename "$deb")"
  other="$second/$name"
  if [ ! -f "$other" ]; then
    echo "tallybot: $name is not among the second build's packages" >&2
    status=1
    continue
  fi
  compared=$((compared + 1))
  if cmp -s "$deb" "$other"; then
    echo "same: $name"
  else
    echo "differs: $name" >&2
    diffoscope --text "$out/$name.diffoscope.txt" "$deb" "$other" >/dev/null 2>&1 || true
    head -n 80 "$out/$name.diffoscope.txt" >&2
    echo "(the whole difference: $out/$name.diffoscope.txt)" >&2
    status=1
  fi
done
for deb in "$second"/*.deb; do
  [ -f "$first/$(basename "$deb")" ] || { echo "tallybot: $(basename "$deb") is only in the second build" >&2; status=1; }
done
[ "$compared" -gt 0 ] || { echo "tallybot: no package in $first to compare" >&2; exit 1; }
[ "$status" = 0 ] && echo "tallybot: all $compared packages are reproducible"
exit "$status"
