# Sourced by scripts/first-run-check.sh and by the shell tests that drive a running program
# (tests/codegen/aot_flow_test.sh, interrupted_build_test.sh, tests/debug/hangup_test.sh): runs of
# the program in their own process group, the demo's frames waited for (PSX_FPS_TELEMETRY=1 prints
# them), keys pressed in its window (xdotool) and the run ended by a quit request. The caller
# defines `fail MESSAGE`, which must exit.
# shellcheck shell=bash

run_pid=

# The test clients' slow-client switch, as tests/debug/debug_client.py and
# tests/harness/test_client_pace.h read it: KESTROVAN_TEST_CLIENT_DELAY_MS (whole milliseconds,
# default 0) is slept before every look at a running program (its log, its windows) and every key
# or request sent to it, so that a check which only passes while its client keeps up shows itself.
session_pace() {
    local ms=${KESTROVAN_TEST_CLIENT_DELAY_MS:-0}
    case $ms in '' | *[!0-9]*) return 0 ;; esac
    ms=$((10#$ms))
    [ "$ms" -gt 0 ] || return 0
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
}

# Starts `command...` with its output in `log`.
session_start() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    run_pid=$!
}

# The last frame count `log` shows (0 before the first).
session_frames() {
    local shown
    shown=$(grep -o 'frames: [0-9]*' "$1" | tail -n 1 | cut -d' ' -f2 || true)
    echo "${shown:-0}"
}

# Waits until `log` shows at least `frames` frames of the demo (at most 30 minutes: the run command
# may build first).
session_wait_frames() {
    local log=$1 frames=$2
    for _ in $(seq 1 3600); do
        kill -0 "$run_pid" 2>/dev/null || fail "the run ended early"
        session_pace
        [ "$(session_frames "$log")" -ge "$frames" ] && return 0
        sleep 0.5
    done
    fail "the demo did not reach frame $frames"
}

# A quit request (SDL turns SIGTERM into one) writes the cards and the run report and ends the run.
session_stop() {
    session_pace
    kill -TERM "$run_pid" 2>/dev/null || true
    for _ in $(seq 1 120); do
        if ! kill -0 "$run_pid" 2>/dev/null; then
            wait "$run_pid" || true
            run_pid=
            return 0
        fi
        sleep 0.5
    done
    session_kill
    fail "the run did not end after a quit request"
}

# Presses `key` for a second in the visible window whose name matches `pattern`. With `log`, the
# key is held instead until the demo there has shown 10 frames more after it went down (the
# guest reads its pad once a frame, however slowly it runs).
session_press() {
    local key=$1 pattern=$2 log=${3:-} window seen
    session_pace
    window=$(xdotool search --onlyvisible --name "$pattern" | head -n 1)
    [ -n "$window" ] || fail "no window named $pattern"
    if [ -z "$log" ]; then
        xdotool windowfocus --sync "$window" keydown "$key" sleep 1 keyup "$key"
        return 0
    fi
    xdotool windowfocus --sync "$window" keydown "$key"
    # A count printed after this look was printed with the key down.
    seen=$(session_frames "$log")
    session_wait_frames "$log" $((seen + 1))
    session_wait_frames "$log" $(($(session_frames "$log") + 10))
    xdotool keyup "$key"
}

# Ends the run's whole process group at once (for an exit trap).
session_kill() {
    if [ -n "$run_pid" ]; then kill -KILL -- -"$run_pid" 2>/dev/null || true; fi
    run_pid=
}
