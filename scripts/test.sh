#!/usr/bin/env bash
# Build everything and run every test (windowed tests under Xvfb), and check that the run
# command's installed demo keeps its saves across a rebuild. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
DEPS_ROOT=${DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps}
# shellcheck disable=SC1091
. "${DEPS_PREFIX:-$DEPS_ROOT/prefix}/env.sh"
# The slow tests: the demo generated and rebuilt into a product by the launcher's first-run setup,
# as a player does, and that product forwarded to and run on compiled code with the interpreted
# run's frames and sound. The product is one more build of the runtime (most of it from the
# compiler cache) and of the demo's compiled code; KESTROVAN_SLOW_TESTS=0 leaves them out.
export KESTROVAN_SLOW_TESTS=${KESTROVAN_SLOW_TESTS:-1}
export SDL_VIDEO_DRIVER=${SDL_VIDEO_DRIVER:-x11} SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
# Without a runtime folder Mesa prints a line on stderr that tests reading the program's output see.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-runtime.XXXXXX")
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
# The packagers' build type links too. A new tree is of that type (Release) and runs every test;
# a tree configured with another type also builds (not runs) every test binary that puts stand-ins
# in place of library code in a Release tree beside it.
build=${KESTROVAN_BUILD_DIR:-$root/build}
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
  KESTROVAN_BUILD_DIR="${KESTROVAN_RELEASE_BUILD_DIR:-$root/build-release}" \
    bash "$root/scripts/build.sh" --target kestrovan_fake_linked_tests -DCMAKE_BUILD_TYPE=Release
fi
# The run command in a scratch Kestrovan folder, from this build tree and then from a new one: a
# save outlives the build tree.
# -noreset: an X server resets itself whenever its last client leaves, and a window test that
# connects during that reset has its connection dropped ("x11 not available").
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$root/scripts/first-run-check.sh"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
