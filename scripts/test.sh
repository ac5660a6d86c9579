#!/usr/bin/env bash
# Build everything and run every test (windowed tests under Xvfb), and check that the run
# command's installed demo keeps its saves across a rebuild. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
DEPS_ROOT=${DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps}
# shellcheck disable=SC1091
. "${DEPS_PREFIX:-$DEPS_ROOT/prefix}/env.sh"
# The slow test: the demo generated and rebuilt into a product, forwarded to and run on compiled
# code with the interpreted run's frames and sound. It is a second build of the whole tree (minutes
# on two cores with a cold compiler cache); KESTROVAN_SLOW_TESTS=0 leaves it out.
export KESTROVAN_SLOW_TESTS=${KESTROVAN_SLOW_TESTS:-1}
export SDL_VIDEO_DRIVER=${SDL_VIDEO_DRIVER:-x11} SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
# Without a runtime folder Mesa prints a line on stderr that tests reading the program's output see.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-runtime.XXXXXX")
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
# The packagers' build type links too: every test binary that puts stand-ins in place of library
# code, built (not run) in a Release tree beside the default one.
KESTROVAN_BUILD_DIR="${KESTROVAN_RELEASE_BUILD_DIR:-$root/build-release}" \
  bash "$root/scripts/build.sh" --target kestrovan_fake_linked_tests -DCMAKE_BUILD_TYPE=Release
# The run command in a scratch build tree and Kestrovan folder: a save outlives rm -rf of the build.
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$root/scripts/first-run-check.sh"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "${KESTROVAN_BUILD_DIR:-$root/build}" --output-on-failure -j "$(nproc)" "$@"
