#!/usr/bin/env bash
# The test suite on a busy machine: builds once, then makes the machine busy (one spinning process
# per CPU at normal priority and a parallel build of the tree beside it, compiled for real) and runs
# ctest several times in a row under that load. Any failed run fails the script.
#
#   scripts/test-busy.sh [--runs N] [ctest arguments...]
#
# KESTROVAN_BUSY_SPINNERS (default: the CPU count) and KESTROVAN_BUSY_BUILD_JOBS (default: the CPU
# count) size the load; KESTROVAN_BUILD_DIR chooses the tested build tree as for scripts/build.sh.
# KESTROVAN_TEST_CLIENT_DELAY_MS (default 0) makes the tests' clients slow as well: each sleeps that
# many milliseconds before every debug request and every look at a running demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
if [ "${1:-}" = --runs ]; then
    runs=$2
    shift 2
fi
cpus=$(nproc)
spinners=${KESTROVAN_BUSY_SPINNERS:-$cpus}
jobs=${KESTROVAN_BUSY_BUILD_JOBS:-$cpus}
build=${KESTROVAN_BUILD_DIR:-$root/build}
load_build=${KESTROVAN_BUSY_LOAD_DIR:-$root/build-busy-load}

bash "$root/scripts/build.sh"
DEPS_ROOT=${DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovan-deps}
# shellcheck disable=SC1091
. "${DEPS_PREFIX:-$DEPS_ROOT/prefix}/env.sh"
export KESTROVAN_SLOW_TESTS=${KESTROVAN_SLOW_TESTS:-1}
export KESTROVAN_TEST_CLIENT_DELAY_MS=${KESTROVAN_TEST_CLIENT_DELAY_MS:-0}
export SDL_VIDEO_DRIVER=${SDL_VIDEO_DRIVER:-x11} SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-busy.XXXXXX")
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$scratch}

pids=()
build_group=
stop_load() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "$build_group" ] && kill -- "-$build_group" 2>/dev/null || true
    wait 2>/dev/null || true
    pids=()
    build_group=
}
trap 'stop_load; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# The build beside the tests: the same sources in a tree of its own, without the compiler cache
# (a cached build would be over in moments), cleaned and built again until the runs are done.
cmake -S "$root" -B "$load_build" -G Ninja >"$scratch/load-configure.log" 2>&1
setsid bash -c 'while :; do cmake --build "$1" --target clean >/dev/null 2>&1
                  CCACHE_DISABLE=1 cmake --build "$1" -j "$2" >/dev/null 2>&1; done' load-build "$load_build" "$jobs" &
build_group=$!
for _ in $(seq "$spinners"); do
    bash -c 'while :; do :; done' &
    pids+=($!)
done
echo "[busy] load: $spinners spinning processes, a build with $jobs jobs beside the tests;" \
     "test clients wait ${KESTROVAN_TEST_CLIENT_DELAY_MS} ms before each request"
sleep 20  # the load settles before the first run

failed=0
for run in $(seq "$runs"); do
    echo "[busy] run $run of $runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    log="$scratch/run$run.log"
    start=$(date +%s)
    status=0
    # The 1-minute load once a minute while ctest runs, to report what the run was under.
    loads="$scratch/run$run.load"
    : >"$loads"
    (while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 60; done) &
    sampler=$!
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
      ctest --test-dir "$build" --output-on-failure -j "$cpus" "$@" >"$log" 2>&1 || status=$?
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    summary=$(grep -E "tests passed|tests failed" "$log" | tail -1 || true)
    echo "[busy] run $run: ${summary:-no summary} (status $status, $(($(date +%s) - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg))"
    echo "[busy] run $run: 1-minute load each minute: $(tr '\n' ' ' <"$loads")"
    sort -g "$loads" | awk '{v[NR] = $1} END {if (NR) printf "[busy] run %d: load minimum %s, median %s over %d samples\n", run, v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), NR}' run="$run"
    if [ "$status" -ne 0 ]; then
        failed=$((failed + 1))
        sed -n '/The following tests FAILED/,$p' "$log"
        cp "$log" "$build/test-busy-run$run.log"
        echo "[busy] the whole log: $build/test-busy-run$run.log"
    fi
done
stop_load
echo "[busy] $((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
