#!/usr/bin/env bash
# Builds the Debian packages of the last commit in DIR: the source archive
# of `make dist` as the .orig.tar.gz, the committed debian/ as its
# packaging (the archive leaves it out), and dpkg-buildpackage's source and
# binary packages beside the unpacked tree, its log in DIR/build.log.
#
#   tools/deb-build.sh ARCHIVE DIR JOBS
#
# Every file is dated by the last commit (SOURCE_DATE_EPOCH), so that two
# builds of one commit give the same packages wherever and whenever they
# run (tools/deb-reproducible.sh checks that).  DEB_BUILD_OPTIONS from the
# environment are added to parallel=JOBS.  DIR/commit names the commit built.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: tools/deb-build.sh ARCHIVE DIR JOBS" >&2; exit 2; }
archive="$1" dir="$2" jobs="$3"
cd "$(dirname "$0")/.."

version="$(sed -n '/^project/s/.*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
tree="$dir/tallybot-$version"
export SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"

rm -rf "$dir" && mkdir -p "$dir"
cp "$archive" "$dir/tallybot_$version.orig.tar.gz"
tar -xzf "$archive" -C "$dir"
git archive --prefix=debian/ HEAD:debian | tar -x -C "$tree"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc >../build.log 2>&1); then
  tail -n 60 "$dir/build.log"
  echo "tallybot: the packages did not build; the whole log: $dir/build.log" >&2
  exit 1
fi
git rev-parse HEAD >"$dir/commit"
