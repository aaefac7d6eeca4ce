#!/usr/bin/env bash
# Configures and builds a CMake preset, saying one short line per step in
# place of CMake's whole log; where a step fails, its whole log follows and
# the status is the step's.  On a terminal the build's line shows how far it
# has come.
#
#   tools/build.sh PRESET JOBS [CONFIGURE-ARGUMENT...]
#   tools/build.sh --dir DIR NAME JOBS [CONFIGURE-ARGUMENT...]
#
# The second form builds the source directory in DIR without a preset, its
# lines naming it "the NAME build"; CONFIGURE_WITH, when set, is the command
# the configure step runs CMake through (emcmake for the browser build).
set -uo pipefail

usage() {
  echo "usage: tools/build.sh PRESET JOBS [CONFIGURE-ARGUMENT...]" >&2
  echo "       tools/build.sh --dir DIR NAME JOBS [CONFIGURE-ARGUMENT...]" >&2
  exit 2
}
if [ "${1:-}" = --dir ]; then
  [ $# -ge 4 ] || usage
  dir="$2" preset="$3" jobs="$4"
  shift 4
  configure=(${CONFIGURE_WITH:-} cmake -S . -B "$dir" "$@")
  build=(cmake --build "$dir" -j "$jobs")
else
  [ $# -ge 2 ] || usage
  preset="$1" jobs="$2"
  shift 2
  configure=(cmake --preset "$preset" "$@")
  build=(cmake --build --preset "$preset" -j "$jobs")
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
progress=no
[ -t 1 ] && progress=yes

# run STEP COMMAND...: the command with its output in the log; the step's
# line as it goes (the percentage CMake reaches, on a terminal) and when it
# ends.  The whole log and the command's status when it fails.
run() {
  local step="$1" line percent="" compiled=0 status
  shift
  [ "$progress" = yes ] && printf '%s ...' "$step"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    case "$line" in
      *"Building "*" object "*) compiled=$((compiled + 1)) ;;
    esac
    if [ "$progress" = yes ] && [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] && [ "${BASH_REMATCH[1]}" != "$percent" ]; then
      percent="${BASH_REMATCH[1]}"
      printf '\r%s ... %s%%' "$step" "$percent"
    fi
  done < <("$@" 2>&1; echo "status $?")
  status="$(tail -n 1 "$log")"
  status="${status#status }"
  [ "$progress" = yes ] && printf '\r\033[K'
  if [ "$status" != 0 ]; then
    echo "$step: failed; the whole log:"
    sed '$d' "$log"
    exit "$status"
  fi
  case "$compiled" in
    0) echo "$step: done" ;;
    1) echo "$step: done (1 file compiled)" ;;
    *) echo "$step: done ($compiled files compiled)" ;;
  esac
  : >"$log"
}

run "Configuring the $preset build" "${configure[@]}"
run "Building the $preset build" "${build[@]}"
