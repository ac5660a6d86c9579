#!/usr/bin/env bash
# Build everything and run kestrovan. Arguments go to kestrovan; with none it opens the launcher on
# the demo disc built beside it (build/demo) when a display is there, and plays it headless otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
build=${KESTROVAN_BUILD_DIR:-$root/build}
if [ $# -eq 0 ]; then
    set -- --game "$build/demo/game.toml" --disc "$build/demo/kvdemo.cue"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        set -- --headless --no-launcher "$@"
    fi
fi
exec "$build/runtime/kestrovan" "$@"
