#!/usr/bin/env bash
# Checks `make dist`: made twice, the archive is the same bytes; unpacked in
# a folder of its own, with no git on the PATH and (where a network
# namespace of its own can be had) no network, its tree builds and passes
# `make test`.  Everything the build reads must be in the committed tree and
# in the archive.
set -euo pipefail
cd "$(dirname "$0")/.."

archive="$(make -s dist)"
first="$(sha256sum <"$archive")"
sleep 1 # a time stamp of the moment would differ now
make -s dist >/dev/null
[ "$(sha256sum <"$archive")" = "$first" ] || { echo "tallybot: $archive differs when made again" >&2; exit 1; }
echo "tallybot: $archive is the same bytes when made again"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
tar -xzf "$archive" -C "$scratch"
tree="$scratch/$(basename "$archive" .tar.gz)"
[ -f "$tree/CMakeLists.txt" ] || { echo "tallybot: $archive has no folder $(basename "$tree")" >&2; exit 1; }
[ ! -e "$tree/.git" ] || { echo "tallybot: $archive holds a .git" >&2; exit 1; }

# git answers nothing in the unpacked tree: a git that fails is first on the PATH.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho "git is not there for this build" >&2\nexit 127\n' >"$scratch/bin/git"
chmod +x "$scratch/bin/git"
# No network: as root, a network namespace of its own with only the loopback
# up (the server's tests listen there).  A namespace of an unprivileged
# user's would make every file root's in it, which the tests of other users'
# files cannot run under: there the network stays.
offline=()
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  offline=(unshare -n sh -c 'ip link set lo up && exec "$@"' offline)
else
  echo "tallybot: not root: the archive's tree is built with the network there" >&2
fi
echo "tallybot: building and testing the archive's tree"
env PATH="$scratch/bin:$PATH" CI=1 GIT_CEILING_DIRECTORIES="$scratch" \
  ${offline[@]+"${offline[@]}"} make -C "$tree" test JOBS="${JOBS:-4}" WERROR=ON >"$scratch/log" 2>&1 ||
  { tail -n 40 "$scratch/log" >&2; echo "tallybot: the archive's tree failed make test" >&2; exit 1; }
tail -n 3 "$scratch/log"
