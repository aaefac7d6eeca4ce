#!/usr/bin/env bash
# Runs every benchmark program of the bench build and prints their tables.
set -euo pipefail
build="${1:-build/bench}"
echo "tallybot benchmarks on $(uname -srm), $(nproc) cores"
echo
"$build/headless_bench" "$build/tallybot"
for extra in "$build"/*_bench; do
  case "$(basename "$extra")" in headless_bench) continue ;; esac
  echo
  "$extra" "$build/tallybot"
done
