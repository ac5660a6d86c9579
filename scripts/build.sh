#!/usr/bin/env bash
# Install what is missing (idempotent, cached), configure and build. `--target NAME` first builds
# only that target and what it needs; without it, everything. Other args go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=()
if [ "${1:-}" = --target ]; then
    target=(--target "$2")
    shift 2
fi
bash "$root/scripts/install-deps.sh"
DEPS_ROOT=${DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps}
# shellcheck disable=SC1091
. "${DEPS_PREFIX:-$DEPS_ROOT/prefix}/env.sh"
build=${KESTROVAN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" "${target[@]}"
