#!/usr/bin/env bash
# A hang-up (SIGHUP: the terminal closed) ends the game through its exit path as TERM does, unless
# the program was started with it ignored (nohup), which lasts across the launcher's relaunch into
# the product. In every row the memory cards lie on a small tmpfs that is full, and the card
# program (guest card_spin, booted from a disc) writes a sector that cannot reach the card file,
# so the card is kept in memory only. Then:
#   hangup          SIGHUP: status 0, the card's one line at exit, the card file unchanged, the
#                   run report's reason "atexit"
#   hangup-freed    space freed, then SIGHUP: status 0, the card file holds the sector, the report
#                   "atexit"
#   nohup           started with SIGHUP ignored: a hang-up changes nothing, the debug server still
#                   answers "frame" with frames going on; TERM then ends it through the exit path
#   nohup-relaunch  as nohup, in the product that the installed demo's launcher relaunches into
#                   after Generate & rebuild (a stand-in tool "builds" it; the product here starts
#                   the card program headless)
# Runs in a mount namespace of its own, where the tmpfs is mounted (it goes with the namespace);
# exits 77 (skipped) where neither can be made. The last row needs an X display (the test command
# runs the tests under Xvfb).
set -euo pipefail
: "${KV_BUILD:?}" "${KV_SOURCE:?}" "${KV_GUEST_DIR:?}" "${KV_GENISOIMAGE:?}"
if [ -z "${KV_HANGUP_NAMESPACE:-}" ]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "hangup: SKIPPED: this machine lets the test make no mount namespace"
        exit 77
    fi
    exec env KV_HANGUP_NAMESPACE=1 unshare -m --propagation private bash "$0" "$@"
fi
[ -n "${DISPLAY:-}" ] || { echo "hangup: FAILED: no X display"; exit 1; }
# session_pace: the slow-client switch (KESTROVAN_TEST_CLIENT_DELAY_MS) before each look at a run.
# shellcheck source=scripts/demo-session.sh
. "$KV_SOURCE/scripts/demo-session.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-hangup.XXXXXX")
home=$scratch/home
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    grep -h ' '"$scratch"'/' /proc/mounts | cut -d' ' -f2 | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "hangup: FAILED: $*"
    [ -f "${log:-}" ] && { echo "--- $log"; grep -v '^\[boot\]' "$log" | tail -n 40; }
    exit 1
}
log_has() { grep -qF -- "$2" "$1"; }
# Waits (a hang limit only) until the log shows `text` while the run lives.
wait_line() {
    local text=$1
    for _ in $(seq 1 1200); do
        session_pace
        log_has "$log" "$text" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the run ended before \"$text\""
        sleep 0.25
    done
    fail "no \"$text\" within 300 s"
}
# The run's exit status (a hang limit only).
wait_exit() {
    for _ in $(seq 1 1200); do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            return 0
        fi
        sleep 0.25
    done
    fail "the run did not end"
}
# The frame the debug server answers, through the test client (which keeps the slow-client pace).
frame() {
    PYTHONPATH=$KV_SOURCE/tests/debug python3 -c '
import json, sys, debug_client
try:
    r = json.loads(debug_client.request(int(sys.argv[1]), b"{\"cmd\":\"frame\"}\n").split(b"\n")[0])
    print(r["frame"] if r.get("ok") else "refused: %s" % r)
except OSError as e:
    print("no answer: %s" % e)' "$port"
}

export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy} XDG_DATA_HOME=$scratch/data ORVELIN_TOOLCHAIN_SKIP_UPDATE=1
export KV_STANDIN_DIR=$scratch/orders
unset ORVELIN_TOOLCHAIN_CACHE ORVELIN_DATA_HOME ORVELIN_TOOLCHAIN_DIR KESTROVAN_TOOLCHAIN_DIR TOOLCHAIN_DIR \
      VRT_TOOLCHAIN_DIR ZANDROVO_PROJECT_ROOT ZANDROVO_BUILD_DIR ZANDROVO_FORCE_SETUP KESTROVAN_FORCE_SETUP \
      KESTROVAN_NO_FORWARD LNG_SCRIPT APPIMAGE PSX_HEADLESS PSX_NO_LAUNCHER KESTROVAN_DEBUG_PORT
mkdir -p "$KV_STANDIN_DIR" "$XDG_DATA_HOME"
# shellcheck source=tests/codegen/standin_project.sh
. "$KV_SOURCE/tests/codegen/standin_project.sh"
standin_project "$home"

# The card program's disc.
mkdir -p "$scratch/disc"
printf 'BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n' >"$scratch/disc/SYSTEM.CNF"
cp "$KV_GUEST_DIR/card_spin.exe" "$scratch/disc/PROG.EXE"
"$KV_GENISOIMAGE" -quiet -o "$scratch/card_spin.iso" "$scratch/disc"

# One row. start: plain (SIGHUP as the default), ignored (as nohup leaves it), relaunch (ignored,
# through the launcher's Generate & rebuild); freed: the space made again before the hang-up.
row() {
    local name=$1 start=$2 freed=$3
    local dir=$scratch/$name cards=$scratch/$name/cards
    log=$dir/run.log
    mkdir -p "$cards"
    mount -t tmpfs -o size=512k tmpfs "$cards" || { echo "hangup: SKIPPED: no tmpfs can be mounted here"; exit 77; }
    head -c 131072 /dev/urandom >"$cards/card1.mcd"
    head -c 131072 /dev/urandom >"$cards/card2.mcd"
    cp "$cards/card1.mcd" "$dir/card1.before"
    dd if=/dev/zero of="$cards/fill" bs=4096 2>/dev/null || true
    port=$(PYTHONPATH=$KV_SOURCE/tests/debug python3 -c 'import debug_client; print(debug_client.free_port())')
    local game=(env KESTROVAN_NO_FORWARD=1 "$home/kestrovan" --headless --no-launcher --disc "$scratch/card_spin.iso"
                --memcard-dir "$cards")
    cd "$dir"
    case $start in
    plain) env --default-signal=HUP KESTROVAN_DEBUG_PORT="$port" "${game[@]}" >"$log" 2>&1 & ;;
    ignored) env --ignore-signal=HUP KESTROVAN_DEBUG_PORT="$port" "${game[@]}" >"$log" 2>&1 & ;;
    relaunch)
        printf '#!/bin/sh\nexec %s\n' "${game[*]}" >"$KV_STANDIN_DIR/product"
        env --ignore-signal=HUP KESTROVAN_DEBUG_PORT="$port" LNG_SCRIPT="size:1280x1040;wait:10;click:463,814;wait:1000000" \
            "$home/kestrovan" --game "$home/demo/game.toml" --disc "$home/demo/kvdemo.cue" >"$log" 2>&1 &
        ;;
    esac
    pid=$!
    pids+=("$pid")
    # The run report lands in the run's folder: for the product, its project's (the relaunch enters it).
    local report=$dir/psx_last_run_report.json
    [ "$start" != relaunch ] || report=$home/demo/psx_last_run_report.json
    [ "$start" != relaunch ] || wait_line "kestrovan-codegen: relaunching $home/Zandrovo_Recompiled"
    wait_line "kestrovan: cannot write memory card 1 to $cards/card1.mcd: No space left on device"
    [ "$freed" = no ] || rm "$cards/fill"
    kill -HUP "$pid"
    if [ "$start" = plain ]; then
        wait_exit
    else
        # The hang-up changed nothing: frames go on after it, the process answers, no exit line.
        # However slowly the game runs next to its client, the next frame comes: the limit (300 s)
        # only tells a game that stopped.
        local first next since=$SECONDS
        first=$(frame)
        [[ $first =~ ^[0-9]+$ ]] || fail "frame after the hang-up: $first"
        next=$first
        while [ "$next" = "$first" ]; do
            [ $((SECONDS - since)) -le 300 ] || fail "no frame after $first within 300 s"
            next=$(frame)
            [[ $next =~ ^[0-9]+$ ]] || fail "frame after the hang-up: $next"
        done
        kill -0 "$pid" 2>/dev/null || fail "the hang-up ended the run"
        ! log_has "$log" "was not written to" || fail "the hang-up ran the exit path"
        cmp -s "$cards/card1.mcd" "$dir/card1.before" || fail "the hang-up wrote the card"
        echo "[hangup] $name: frames $first then $next after the hang-up; TERM ends it"
        kill -TERM "$pid"
        wait_exit
    fi
    [ "$status" = 0 ] || fail "$name: status $status"
    [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["reason"])' "$report")" = atexit ] ||
        fail "$name: the run report's reason is not atexit"
    local line="kestrovan: the last save of memory card 1 was not written to $cards/card1.mcd: No space left on device"
    if [ "$freed" = no ]; then
        [ "$(grep -cF -- "$line" "$log")" = 1 ] || fail "$name: not one line \"$line\""
        cmp -s "$cards/card1.mcd" "$dir/card1.before" || fail "$name: the card file changed"
    else
        ! log_has "$log" "was not written to" || fail "$name: the save was reported lost"
        python3 - "$cards/card1.mcd" <<'EOF' || fail "$name: the card file does not hold the sector"
import sys
card = open(sys.argv[1], "rb").read()
sys.exit(0 if card[100 * 128:101 * 128] == bytes((0xC0 + i) & 0xFF for i in range(128)) else 1)
EOF
    fi
    echo "[hangup] $name: status $status, $( [ "$freed" = no ] && echo "the card line, the card file unchanged" || echo "the card file holds the save")"
    umount "$cards"
}

#   name            start     freed
row hangup          plain     no
row hangup-freed    plain     yes
row nohup           ignored   no
row nohup-relaunch  relaunch  no
echo "hangup: a hang-up takes the exit path, and is ignored where it was at the start and after the relaunch"
