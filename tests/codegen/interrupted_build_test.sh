#!/usr/bin/env bash
# A build killed part-way, as a player meets it, with a stand-in recompiler tool (no real compile):
#  1. the installed demo's launcher runs Generate & rebuild; the tool writes the sources, then
#     "builds" with compilers in sessions and process groups of their own; the launcher is killed
#     with SIGKILL: once the job's supervisor has ended, nothing the job started is left;
#  2. the old product beside the launcher, the cards, the settings and the interpreted executable
#     are byte-identical; started again, the launcher opens the first-run setup (pictured), and its
#     Generate & rebuild finishes the product and relaunches into it;
#  3. with the product built, the setup executable forwards an explicit --no-launcher and
#     PSX_HEADLESS unchanged (the product here is a stand-in that records its arguments).
# Pictures go to interrupted-build-shots/. Needs an X display (the test command runs the tests under
# Xvfb).
set -euo pipefail
: "${KV_BUILD:?}" "${KV_SOURCE:?}"
[ -n "${DISPLAY:-}" ] || { echo "interrupted build: FAILED: no X display"; exit 1; }

# shellcheck source=scripts/demo-session.sh
. "$KV_SOURCE/scripts/demo-session.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-interrupted.XXXXXX")
shots=$PWD/interrupted-build-shots
home=$scratch/home
orders=$scratch/orders
mark=kv-interrupted-$$-$RANDOM
export KV_STANDIN_DIR=$orders

# Every process that carries this run's mark in its environment: the launcher and all it started.
marked() {
    local f p
    for f in $(grep -lsa "KV_JOB_MARK=$mark" /proc/[0-9]*/environ); do
        p=${f%/environ}
        echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    done
}
cleanup() {
    session_kill
    marked | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "interrupted build: FAILED: $*"
    for f in "$scratch"/*.log; do [ -f "$f" ] && { echo "--- $f"; grep -v '^\[boot\]' "$f" | tail -n 30; }; done
    exit 1
}
log_has() { grep -qF -- "$2" "$1"; }
wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq 1 $((seconds * 4))); do
        session_pace
        "$@" && return 0
        sleep 0.25
    done
    fail "no $what within $seconds s"
}
launcher() {  # launcher LOG SCRIPT ARGS...: the setup executable, marked, with a launcher script
    local log=$1 script=$2
    shift 2
    KV_JOB_MARK=$mark LNG_SCRIPT=$script session_start "$scratch/$log" "$home/kestrovan" "$@"
}
wait_end() {  # the run started last ends by itself
    for _ in $(seq 1 240); do
        kill -0 "$run_pid" 2>/dev/null || { wait "$run_pid" || true; run_pid=; return 0; }
        sleep 0.5
    done
    fail "the launcher did not end"
}
fingerprint() {
    (cd "$home" && sha256sum kestrovan Zandrovo_Recompiled card1.mcd card2.mcd settings.toml)
}

rm -rf "$shots"
mkdir -p "$shots" "$scratch/cwd" "$orders"
cd "$scratch/cwd"
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
export XDG_DATA_HOME=$scratch/data ORVELIN_TOOLCHAIN_SKIP_UPDATE=1
unset ORVELIN_TOOLCHAIN_CACHE ORVELIN_DATA_HOME ORVELIN_TOOLCHAIN_DIR KESTROVAN_TOOLCHAIN_DIR TOOLCHAIN_DIR \
      VRT_TOOLCHAIN_DIR ZANDROVO_PROJECT_ROOT ZANDROVO_BUILD_DIR ZANDROVO_FORCE_SETUP KESTROVAN_FORCE_SETUP \
      KESTROVAN_NO_FORWARD LNG_SCRIPT APPIMAGE PSX_HEADLESS PSX_NO_LAUNCHER CMAKE ORVELIN_PYTHON PYTHON

# The installed demo, with the stand-in in place of the tool, and a toolchain pack.
# shellcheck source=tests/codegen/standin_project.sh
. "$KV_SOURCE/tests/codegen/standin_project.sh"
standin_project "$home"
game=$home/demo/game.toml
disc=$home/demo/kvdemo.cue
# The player's files and an older product beside the launcher.
head -c 131072 /dev/urandom >"$home/card1.mcd"
head -c 131072 /dev/urandom >"$home/card2.mcd"
printf '[launcher]\nskip_launcher = false\n' >"$home/settings.toml"
printf '#!/bin/sh\necho "old product $*" >>"%s/product-ran"\n' "$orders" >"$home/Zandrovo_Recompiled"
chmod +x "$home/Zandrovo_Recompiled"
printf '#!/bin/sh\necho "new product $*" >>"%s/product-ran"\n' "$orders" >"$orders/product"
fingerprint >"$scratch/before.sha"

# 1. Generate & rebuild (the button of the media page at 463,814 in a 1280x1040 window), killed
# once the compilers run.
touch "$orders/hang"
launcher setup.log "size:1280x1040;wait:10;shot:$shots/01-setup.png;click:463,814;wait:20;shot:$shots/02-building.png;wait:1000000" \
    --game "$game" --disc "$disc"
wait_for 180 "compilers of the stand-in build" test -f "$orders/compilers.txt"
# The tool's parent ("runner") is the job's supervisor, forked by the launcher: it ends only after
# the last process the job started.
stat_of() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) && echo "${s##*) }"; }  # from the state on
started_at() { stat_of "$1" | cut -d' ' -f20; }
running() {  # running PID START: that process (not a later one with its id) and not a zombie
    local s
    s=$(stat_of "$1") && [ "${s%% *}" != Z ] && [ "$(echo "$s" | cut -d' ' -f20)" = "$2" ]
}
supervisor=$(awk '$1 == "runner" { print $2 }' "$orders/compilers.txt")
supervisor_start=$(started_at "$supervisor" || true)
[ -n "$supervisor_start" ] || fail "the stand-in build's runner does not run: $(cat "$orders/compilers.txt")"
[ "$(stat_of "$supervisor" | cut -d' ' -f2)" = "$run_pid" ] || fail "the stand-in build's runner is no child of the launcher"
# The second picture, taken while the build hangs (a wait for the file, not for a time).
wait_for 180 "picture of the running build" test -s "$shots/02-building.png"
kill -KILL "$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
killed=$(date +%s%N)
# Its end is waited for under a hang limit only; then nothing of the job may be left.
for _ in $(seq 1 1200); do
    running "$supervisor" "$supervisor_start" || break
    sleep 0.1
done
running "$supervisor" "$supervisor_start" &&
    fail "the job's supervisor never ended after the launcher was killed; still running: $(marked | tr '\n' ';')"
ended_ms=$(( ($(date +%s%N) - killed) / 1000000 ))
left=$(marked)
[ -z "$left" ] || fail "the job's supervisor ended, yet these of its processes still run: $(echo "$left" | tr '\n' ';')"
echo "[interrupted] the job's supervisor ended ${ended_ms} ms after SIGKILL, nothing of the job left (the build listed $(wc -l <"$orders/compilers.txt") processes)"
[ -f "$home/demo/generated/KQXT_046.21_dispatch.c" ] || fail "the stand-in wrote no sources"
[ ! -e "$home/demo/build-release/Zandrovo_Recompiled" ] || fail "a product exists after the killed build"
cmp -s <(fingerprint) "$scratch/before.sha" || fail "the killed build changed the player's files: $(fingerprint | diff - "$scratch/before.sha")"

# 2. Started again: the first-run setup, nothing changed by it; its Generate & rebuild finishes.
launcher again.log "size:1280x1040;wait:10;shot:$shots/03-after-kill.png;quit" --game "$game" --disc "$disc"
wait_end
log_has "$scratch/again.log" "forwarding to product build" && fail "the unfinished build was forwarded to"
cmp -s <(fingerprint) "$scratch/before.sha" || fail "starting again changed the player's files: $(fingerprint | diff - "$scratch/before.sha")"
rm "$orders/hang"
launcher finish.log "size:1280x1040;wait:10;click:463,814;wait:1000000" --game "$game" --disc "$disc"
wait_for 180 "relaunch into the product" log_has "$scratch/finish.log" "kestrovan-codegen: relaunching $home/Zandrovo_Recompiled"
wait_end
log_has "$scratch/finish.log" "kestrovan-codegen: generate disc=$disc" || fail "the setup's Generate did not run"
[ "$(cat "$orders/product-ran")" = "new product --launcher" ] || fail "the relaunch ran: $(cat "$orders/product-ran")"
echo "[interrupted] the setup's Generate & rebuild finished the product and relaunched into it"

# 3. Forwarded to the product: the launcher option only where the start did not say otherwise.
forward() {  # forward EXPECTED ENV... -- ARGS...
    local want=$1
    shift
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    rm -f "$orders/product-ran"
    env "${envs[@]}" "$home/kestrovan" "$@" >"$scratch/forward.log" 2>&1 || true
    [ "$(cat "$orders/product-ran" 2>/dev/null)" = "new product $want" ] ||
        fail "forward of [${envs[*]} $*] ran: $(cat "$orders/product-ran" 2>/dev/null || echo nothing)"
}
forward "--game $game --no-launcher" -- --game "$game" --no-launcher
forward "--headless --game $game" -- --headless --game "$game"
forward "--game $game" PSX_HEADLESS=1 -- --game "$game"
forward "--game $game" PSX_NO_LAUNCHER=1 -- --game "$game"
forward "--game $game --launcher" -- --game "$game"
echo "interrupted build: nothing left after the kill, the setup finished the build, forward kept the launcher choice"
