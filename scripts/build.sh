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
# Nothing is compiled twice: ccache (installed by the install step) is the compiler launcher, and
# the build folder stays out of its hash: paths inside it (the BIOS sources generated there, its
# headers) are hashed relative to it, the sources' own stay absolute. So another build tree of the
# same sources (the first-run check's, the launcher's product build) takes the objects this one
# made. A launcher or base folder chosen in the environment stays the one used.
cache=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
    cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    # A miss compiles once instead of preprocessing first to look for a hit under another name
    # (the compiler's own list of included files keys the hit).
    export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
    mkdir -p "$build"
    CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$build" && pwd -P)}
    export CCACHE_BASEDIR
fi
cmake -S "$root" -B "$build" -G Ninja "${cache[@]}" "$@" >/dev/null
cmake --build "$build" "${target[@]}"
