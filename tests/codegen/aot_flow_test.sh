#!/usr/bin/env bash
# The game compiled ahead of time as a player gets it, in a Kestrovan folder and data home of its
# own under $KV_WORLD:
#  1. the run command's install of the demo (a project of the build driver) and the install step's
#     toolchain pack laid out from Debian's tools;
#  2. the interpreted demo saves on card 1 (Cross in the scene);
#  3. the launcher's first-run setup, driven by LNG_SCRIPT: Generate & rebuild, with pictures of
#     the setup and of its progress; the launcher restarts into the product installed beside it;
#  4. the product plays the demo (Play by key) from the same folder, on the same card, and says it
#     runs compiled game code: its start-up line and its run report, whose counts agree;
#  5. the setup executable started again forwards to the product, whose System panel says so.
# This is the only build of the product in the test run: $KV_WORLD stays when it ends, and the tests
# that need a product (demo_product_test.cpp) take this one. A run starts it anew.
# Needs an X display (the test command runs the tests under Xvfb) and xdotool. Slow: it builds the
# product (the whole runtime again, mostly from the compiler cache), so it runs only with
# KESTROVAN_SLOW_TESTS set and not 0.
set -euo pipefail
: "${KV_BUILD:?}" "${KV_SOURCE:?}" "${KV_DEPS_PREFIX:?}" "${KV_WORLD:?}"
if [ -z "${KESTROVAN_SLOW_TESTS:-}" ] || [ "$KESTROVAN_SLOW_TESTS" = 0 ]; then
    echo "[  SKIPPED ] set KESTROVAN_SLOW_TESTS=1 (the product is a second build of the runtime)"
    exit 0
fi
[ -n "${DISPLAY:-}" ] || { echo "aot flow: FAILED: no X display"; exit 1; }
command -v xdotool >/dev/null || { echo "aot flow: FAILED: xdotool is missing (scripts/install-deps.sh)"; exit 1; }

# shellcheck source=scripts/demo-session.sh
. "$KV_SOURCE/scripts/demo-session.sh"
scratch=$KV_WORLD
shots=$PWD/aot-flow-shots
home=$scratch/home
trap 'session_kill' EXIT
rm -rf "$shots" "$scratch"
mkdir -p "$shots" "$scratch/cwd"
cd "$scratch/cwd"
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy} PSX_FPS_TELEMETRY=1
# The product's build: a job per core unless the caller chose.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${KV_CORES:-4}}
# The toolchain pack and every toolchain cache the driver searches are this test's own.
export XDG_DATA_HOME=$scratch/data
unset ORVELIN_TOOLCHAIN_CACHE ORVELIN_DATA_HOME ORVELIN_TOOLCHAIN_DIR KESTROVAN_TOOLCHAIN_DIR TOOLCHAIN_DIR \
      VRT_TOOLCHAIN_DIR ZANDROVO_PROJECT_ROOT ZANDROVO_BUILD_DIR KESTROVAN_NO_FORWARD LNG_SCRIPT APPIMAGE
export ORVELIN_TOOLCHAIN_SKIP_UPDATE=1  # no release service here
game=$home/demo/game.toml
disc=$home/demo/kvdemo.cue
card=$home/card1.mcd
save_name=BAKVDM-00001DEMO

fail() {
    echo "aot flow: FAILED: $*"
    for f in "$scratch"/*.log; do [ -f "$f" ] && { echo "--- $f"; grep -v '^\[boot\]' "$f" | tail -n 30; }; done
    exit 1
}
log_has() { grep -qF -- "$2" "$1"; }
wait_line() {
    local log=$1 text=$2 seconds=$3
    for _ in $(seq 1 $((seconds * 2))); do
        session_pace
        log_has "$log" "$text" && return 0
        kill -0 "$run_pid" 2>/dev/null || fail "the run ended before \"$text\""
        sleep 0.5
    done
    fail "no \"$text\" within $seconds s"
}

# 1. The run command's install and the install step's toolchain pack.
cmake --install "$KV_BUILD" --prefix "$home" >/dev/null
DEPS_PREFIX=$KV_DEPS_PREFIX DEPS_ROOT=$(dirname "$KV_DEPS_PREFIX") bash "$KV_SOURCE/scripts/install-deps.sh" \
    >"$scratch/install.log" 2>&1 || fail "the install step failed"
log_has "$scratch/install.log" "toolchain pack 1.0.14 laid out in $XDG_DATA_HOME/orvelin/toolchains/cmake-clang-v1/1.0.14" ||
    fail "the install step laid out no toolchain pack"
[ -L "$home/demo/kestrovan/kestrovan_cli.py" ] && [ -f "$home/demo/bios/openbios.bin" ] || fail "the demo is no project"

# 2. The interpreted demo saves on card 1; the scene takes the pad from about frame 420.
session_start "$scratch/interpreted.log" "$home/kestrovan" --no-launcher --game "$game" --disc "$disc"
session_wait_frames "$scratch/interpreted.log" 700
# Cross held for 10 frames; the save is on the card well within 300 frames of it (within 120 in the
# scripted run of tests/demo/demo_test.cpp), counted in the demo's frames, not in seconds.
session_press x '^Kestrovan Demo' "$scratch/interpreted.log"
session_wait_frames "$scratch/interpreted.log" $(($(session_frames "$scratch/interpreted.log") + 300))
session_stop
log_has "$scratch/interpreted.log" "kestrovan: game code interpreted" || fail "the interpreted run did not say so"
grep -q "$save_name" "$card" || fail "no save on $card after Cross"
cp "$card" "$scratch/card-before"

# 3. The first-run setup through Generate & rebuild, pictured as it goes. The window is tall
# enough for the whole setup; the Generate & rebuild button of the media page is at 463,814.
script="size:1280x1040;wait:10;shot:$shots/01-setup.png;click:463,814;wait:3;shot:$shots/02-generate.png"
n=3
for w in 40 150 300 450 600 900 1200 1800 2400 3600 4800 7200; do
    script+=";wait:$w;shot:$shots/$(printf '%02d' $n)-progress.png"
    n=$((n + 1))
done
script+=";wait:1000000"
t0=$SECONDS
LNG_SCRIPT=$script session_start "$scratch/setup.log" "$home/kestrovan" --game "$game" --disc "$disc"
wait_line "$scratch/setup.log" "kestrovan-codegen: generate disc=" 120
wait_line "$scratch/setup.log" "kestrovan-codegen: relaunching $home/Zandrovo_Recompiled" 3600
echo "[aot-flow] Generate and Rebuild from the launcher: $((SECONDS - t0)) s"
[ -x "$home/Zandrovo_Recompiled" ] || fail "no product installed beside kestrovan"
[ -x "$home/demo/build-release/Zandrovo_Recompiled" ] || fail "no product in the project's build folder"

# 4. The product's launcher (no script: the setup's was used up), Play by key, the demo on compiled
# code with the card saved before compiling.
for _ in $(seq 1 120); do
    session_pace
    xdotool search --onlyvisible --name '^Kestrovan Demo' >/dev/null 2>&1 && break
    sleep 0.5
done
# A loaded machine may show the launcher a while before it reads keys: Return again until the game
# starts (its start-up line), then no more, so that no press reaches the game.
for _ in $(seq 1 24); do
    session_press Return '^Kestrovan Demo'
    for _ in $(seq 1 40); do
        session_pace
        log_has "$scratch/setup.log" "kestrovan: game code compiled:" && break 2
        sleep 0.5
    done
done
session_wait_frames "$scratch/setup.log" 700
session_stop
line=$(grep -o 'kestrovan: game code compiled: [0-9]* functions of KVDM_000.01' "$scratch/setup.log" || true)
[ -n "$line" ] || fail "the product did not say it runs compiled game code"
functions=${line#*compiled: }
functions=${functions%% *}
grep -q 'memory card 1: created a blank card' "$scratch/setup.log" && fail "the product made a new card 1"
cmp -s "$card" "$scratch/card-before" || fail "card 1 changed in the product's run"
report=$home/demo/psx_last_run_report.json
[ -f "$report" ] || fail "no run report in the project folder"
python3 - "$report" "$functions" <<'EOF' || fail "the run report's game code does not match"
import json, sys
g = json.load(open(sys.argv[1]))["game_code"]
print("[aot-flow] run report game_code:", json.dumps(g))
total = sum(g[k] for k in ("dispatches_compiled_game", "dispatches_compiled_bios", "dispatches_interpreted",
                           "dispatches_native_shards"))
assert g["compiled"] == 1 and g["exe"] == "KVDM_000.01", g
assert g["functions"] == int(sys.argv[2]) and g["dispatch_rows"] >= g["functions"], g
assert g["dispatches_compiled_game"] > 0 and g["dispatches_interpreted"] * 100 < total, g
assert g["compiled_game_share_per_10000"] == g["dispatches_compiled_game"] * 10000 // total, g
EOF
echo "[aot-flow] $line; the save made before compiling is on card 1"

# 5. Started again, the setup executable forwards to the product, whose System panel says so.
LNG_SCRIPT="size:1280x1040;wait:10;view:settings;wait:5;shot:$shots/20-product-settings.png;wait:2;quit" \
    session_start "$scratch/again.log" "$home/kestrovan" --game "$game" --disc "$disc"
for _ in $(seq 1 240); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$run_pid" 2>/dev/null && session_stop
run_pid=
log_has "$scratch/again.log" "kestrovan-codegen: setup host forwarding to product build:" || fail "no forward"
log_has "$scratch/again.log" "  $home/Zandrovo_Recompiled" || fail "the forward did not start the installed product"
[ -f "$shots/20-product-settings.png" ] || fail "no picture of the product's settings"
ls "$shots"
echo "aot flow: the demo compiled from the launcher plays on compiled code with the card saved before"
