# Sourced by scripts/first-run-check.sh and by the slow test of the launcher's setup
# (tests/codegen/aot_flow_test.sh): runs of the program in their own process group, the demo's
# frames waited for (PSX_FPS_TELEMETRY=1 prints them), keys pressed in its window (xdotool) and the
# run ended by a quit request. The caller defines `fail MESSAGE`, which must exit.
# shellcheck shell=bash

run_pid=

# Starts `command...` with its output in `log`.
session_start() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    run_pid=$!
}

# Waits until `log` shows at least `frames` frames of the demo (at most 30 minutes: the run command
# may build first).
session_wait_frames() {
    local log=$1 frames=$2 shown
    for _ in $(seq 1 3600); do
        kill -0 "$run_pid" 2>/dev/null || fail "the run ended early"
        shown=$(grep -o 'frames: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
        [ -n "$shown" ] && [ "$shown" -ge "$frames" ] && return 0
        sleep 0.5
    done
    fail "the demo did not reach frame $frames"
}

# A quit request (SDL turns SIGTERM into one) writes the cards and the run report and ends the run.
session_stop() {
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

# Presses `key` for a second in the visible window whose name matches `pattern`.
session_press() {
    local key=$1 pattern=$2 window
    window=$(xdotool search --onlyvisible --name "$pattern" | head -n 1)
    [ -n "$window" ] || fail "no window named $pattern"
    xdotool windowfocus --sync "$window" keydown "$key" sleep 1 keyup "$key"
}

# Ends the run's whole process group at once (for an exit trap).
session_kill() {
    if [ -n "$run_pid" ]; then kill -KILL -- -"$run_pid" 2>/dev/null || true; fi
    run_pid=
}
