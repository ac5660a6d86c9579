#!/usr/bin/env bash
# A player's saves outlive the build tree: in a scratch build tree and Kestrovan folder, the run
# command builds and installs the demo; Play in the launcher, Cross (key X) in the scene saves
# to card 1, the window is closed; the build tree is removed and the run command run again, which
# builds and installs anew and must start on the same card with the save still on it.
# Needs an X display (the test command runs it under Xvfb) and xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-first-run.XXXXXX")
# The build tree beside build/, at the same depth, so a shared compiler cache hits there too.
build=$(mktemp -d "$root/build-first-run.XXXXXX")
run_pid=
trap '[ -n "$run_pid" ] && kill -KILL -- -"$run_pid" 2>/dev/null; rm -rf "$scratch" "$build"' EXIT
export KESTROVAN_BUILD_DIR=$build KESTROVAN_HOME=$scratch/home
# The run report and other files the program writes into the current folder stay in the scratch one.
cd "$scratch"
# The run command's build (scripts/build.sh) compiles through ccache when it is installed: the
# first build here takes the objects of the test command's own build (all but those of sources
# generated inside the build tree), the second, after rm -rf, all of the first one's.
export LNG_SCRIPT='wait:3;key:Return' PSX_FPS_TELEMETRY=1 SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
card=$KESTROVAN_HOME/card1.mcd
save_name=BAKVDM-00001DEMO

fail() {
    echo "first-run check: FAILED: $*" >&2
    for f in "$scratch"/run*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 25 "$f" >&2; }; done
    exit 1
}

# Starts the run command in the background; waits until the demo has shown `frames` frames.
start_run() {
    local log=$1 frames=$2
    setsid bash "$root/scripts/run.sh" >"$log" 2>&1 &
    run_pid=$!
    for _ in $(seq 1 3600); do
        kill -0 "$run_pid" 2>/dev/null || fail "the run command ended early"
        local shown
        shown=$(grep -o 'frames: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
        [ -n "$shown" ] && [ "$shown" -ge "$frames" ] && return 0
        sleep 0.5
    done
    fail "the demo did not reach frame $frames"
}

# A quit request (SDL turns SIGTERM into one) writes the cards and ends the run.
stop_run() {
    kill -TERM "$run_pid"
    for _ in $(seq 1 120); do
        if ! kill -0 "$run_pid" 2>/dev/null; then
            wait "$run_pid" || true
            run_pid=
            return 0
        fi
        sleep 0.5
    done
    kill -KILL -- -"$run_pid" 2>/dev/null || true
    fail "the run did not end after a quit request"
}

press() {
    local window
    window=$(xdotool search --onlyvisible --name '^Kestrovan Demo' | head -n 1)
    [ -n "$window" ] || fail "no window titled Kestrovan Demo"
    xdotool windowfocus --sync "$window" keydown "$1" sleep 1 keyup "$1"
}

# The scene takes the pad from about frame 420 (after the intro movie).
start_run "$scratch/run1.log" 700
press x
sleep 3
stop_run
grep -q "$save_name" "$card" || fail "no save on $card after Cross"
cp "$card" "$scratch/card-after-save"
grep -q "memory card 1: created a blank card $card" "$scratch/run1.log" || fail "the first run did not make its card in $KESTROVAN_HOME"

rm -rf "$KESTROVAN_BUILD_DIR"
start_run "$scratch/run2.log" 500
stop_run
grep -q "memory card 1: created a blank card" "$scratch/run2.log" && fail "the second run made a new card 1"
cmp -s "$card" "$scratch/card-after-save" || fail "card 1 changed after rebuilding"
[ -f "$KESTROVAN_BUILD_DIR/runtime/kestrovan" ] || fail "the second run did not build anew"
echo "first-run check: the save on card 1 outlived rm -rf of the build tree"
