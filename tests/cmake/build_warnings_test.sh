#!/usr/bin/env bash
# No compiler warning in this repository's code: a scratch tree of this source, configured as the
# test tree is, with the benchmarks and the demo's compiled game code added, compiles every object
# and every guest program (no links) and its log must hold no "warning:" line. The compiler cache
# replays a cached compile's warnings, so objects the test tree already built cost a lookup, and
# an object already built in the test tree cannot hide its warning here.
set -euo pipefail
: "${KV_SOURCE:?}" "${KV_BUILD:?}" "${KV_DEPS_PREFIX:?}"
# shellcheck disable=SC1091
. "$KV_DEPS_PREFIX/env.sh"
if ! command -v ninja >/dev/null; then
    echo "build warnings: SKIPPED: ninja is needed to list the scratch tree's objects"
    exit 77
fi
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$KV_BUILD/CMakeCache.txt" | head -n 1; }
demo=$KV_BUILD/demo bios=$KV_BUILD/runtime/bios/openbios.bin
for f in "$demo/game.toml" "$demo/kvdemo.cue" "$demo/kvdemo.bin" "$bios"; do
    [ -f "$f" ] || { echo "build warnings: FAILED: $f is missing (build the test tree first)"; exit 1; }
done

# The project and the tree side by side under one folder that is the compiler cache's base, at the
# same place every run: the paths some tests compile in (the guest programs' folder) are then the
# same, so a second run takes every object from the cache.
: "${KV_SCRATCH:?}"
scratch=$KV_SCRATCH
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
project=$scratch/project build=$scratch/build
mkdir -p "$project/bios" "$build"
cp "$demo/game.toml" "$demo/kvdemo.cue" "$demo/kvdemo.bin" "$project/"
cp "$bios" "$project/bios/"
printf '*\n' >"$project/.gitignore"
python3 "$KV_SOURCE/kestrovan/kestrovan_cli.py" generate --disc "$project/kvdemo.cue" --project-root "$project" \
    --gen-marker KVDM_000.01_dispatch.c >"$scratch/generate.log" 2>&1 ||
    { cat "$scratch/generate.log"; echo "build warnings: FAILED: generating the demo's game code"; exit 1; }

options=(-DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" -DKESTROVAN_BENCH=ON -DKESTROVAN_TESTS=ON
         -DKESTROVAN_SANITIZE="$(cache_value KESTROVAN_SANITIZE)"
         -DCMAKE_C_COMPILER="$(cache_value CMAKE_C_COMPILER)" -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)"
         -DKESTROVAN_PRODUCT_ROOT="$project" -DKESTROVAN_PRODUCT_TARGET=kv_warnings_product
         -DKESTROVAN_PRODUCT_EXE=kv_warnings_product)
for lang in C CXX; do
    launcher=$(cache_value "CMAKE_${lang}_COMPILER_LAUNCHER")
    [ -n "$launcher" ] && options+=(-DCMAKE_${lang}_COMPILER_LAUNCHER="$launcher")
done
if grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:.*ccache' "$KV_BUILD/CMakeCache.txt"; then
    # As scripts/build.sh sets them, so the test tree's objects are hits.
    export CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 CCACHE_BASEDIR=$scratch
fi
cmake -S "$KV_SOURCE" -B "$build" -G Ninja "${options[@]}" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; echo "build warnings: FAILED: configure"; exit 1; }

mapfile -t outputs < <(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\.o\|guest-out\/[^:]*\.elf\): .*/\1/p')
[ "${#outputs[@]}" -gt 100 ] || { echo "build warnings: FAILED: only ${#outputs[@]} objects listed"; exit 1; }
game=$(printf '%s\n' "${outputs[@]}" | grep -c 'kv_game\.dir' || true)
[ "$game" -gt 0 ] || { echo "build warnings: FAILED: the demo's game units are not in the scratch tree"; exit 1; }
status=0
ninja -C "$build" -k 0 -j "${KV_JOBS:-4}" "${outputs[@]}" >"$scratch/build.log" 2>&1 || status=$?
warnings=$(grep -c 'warning:' "$scratch/build.log" || true)
if [ "$status" != 0 ] || [ "$warnings" != 0 ]; then
    grep -B4 -A3 -E 'warning:|error:|FAILED:' "$scratch/build.log" | head -n 200
    echo "build warnings: FAILED: $warnings warning lines in ${#outputs[@]} objects and guest programs (build status $status)"
    exit 1
fi
echo "build warnings: none in ${#outputs[@]} objects and guest programs ($game of the demo's game code)"
