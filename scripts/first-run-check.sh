#!/usr/bin/env bash
# A player's saves outlive the build tree: in a scratch Kestrovan folder, the run command installs
# the demo and plays it; Cross (key X) in the scene saves to card 1 in the Kestrovan folder, the
# window is closed; then the run command again from a new, empty build tree, which builds anew,
# installs over the folder and must start on the same card with the save still on it. The first
# run takes the test command's build tree (built already: it installs without compiling), the
# second a new one beside it, so that one full build of the demo is made here, not two. The demo
# plays without the launcher (--no-launcher): until its game code is compiled, the launcher opens
# the first-run setup, whose Generate & rebuild the slow test covers.
# Needs an X display (the test command runs it under Xvfb) and xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/demo-session.sh
. "$root/scripts/demo-session.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-first-run.XXXXXX")
built=${KESTROVAN_BUILD_DIR:-$root/build}
# The second build tree beside build/, at the same depth, so a shared compiler cache hits there too.
build=$(mktemp -d "$root/build-first-run.XXXXXX")
trap 'session_kill; rm -rf "$scratch" "$build"' EXIT
export KESTROVAN_BUILD_DIR=$built KESTROVAN_HOME=$scratch/home
# The run report and other files the program writes into the current folder stay in the scratch one.
cd "$scratch"
# The run command's build (scripts/build.sh) compiles through ccache when it is installed: the
# second build takes the objects of the test command's own build.
export PSX_FPS_TELEMETRY=1 SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
card=$KESTROVAN_HOME/card1.mcd
save_name=BAKVDM-00001DEMO

fail() {
    echo "first-run check: FAILED: $*" >&2
    for f in "$scratch"/run*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 25 "$f" >&2; }; done
    exit 1
}

# The run command on the installed demo; waits until it has shown `frames` frames.
start_run() {
    session_start "$1" bash "$root/scripts/run.sh" --no-launcher --game "$KESTROVAN_HOME/demo/game.toml" \
        --disc "$KESTROVAN_HOME/demo/kvdemo.cue"
    session_wait_frames "$1" "$2"
}

# The scene takes the pad from about frame 420 (after the intro movie).
start_run "$scratch/run1.log" 700
# Cross held for 10 frames; the save is on the card well within 300 frames of it (within 120 in the
# scripted run of tests/demo/demo_test.cpp), counted in the demo's frames, not in seconds.
session_press x '^Kestrovan Demo' "$scratch/run1.log"
session_wait_frames "$scratch/run1.log" $(($(session_frames "$scratch/run1.log") + 300))
session_stop
grep -q "$save_name" "$card" || fail "no save on $card after Cross"
cp "$card" "$scratch/card-after-save"
grep -q "memory card 1: created a blank card $card" "$scratch/run1.log" || fail "the first run did not make its card in $KESTROVAN_HOME"

# A new build tree: the run command builds into an empty one (the first stays: it is the test
# command's own; the card was made in the Kestrovan folder, checked above).
export KESTROVAN_BUILD_DIR=$build
start_run "$scratch/run2.log" 500
session_stop
grep -q "memory card 1: created a blank card" "$scratch/run2.log" && fail "the second run made a new card 1"
cmp -s "$card" "$scratch/card-after-save" || fail "card 1 changed after rebuilding"
[ -f "$KESTROVAN_BUILD_DIR/runtime/kestrovan" ] || fail "the second run did not build anew"
echo "first-run check: the save on card 1 outlived a build into a new, empty build tree"
