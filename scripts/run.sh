#!/usr/bin/env bash
# Build only what the demo needs, install it into the player's folder and run it from there, so
# cards, binds, settings and save states (written beside the executable) outlive the build tree.
# The folder is $KESTROVAN_HOME, by default ${XDG_DATA_HOME:-~/.local/share}/kestrovan.
# Arguments go to kestrovan; with none it opens the launcher on the installed demo disc when a
# display is there, and plays it headless otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target kestrovan_play
build=${KESTROVAN_BUILD_DIR:-$root/build}
home=${KESTROVAN_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrovan}
cmake --install "$build" --prefix "$home" >/dev/null
if [ $# -eq 0 ]; then
    set -- --game "$home/demo/game.toml" --disc "$home/demo/kvdemo.cue"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        set -- --headless --no-launcher "$@"
    fi
fi
exec "$home/kestrovan" "$@"
