#!/usr/bin/env bash
# Build only what the demo needs, install it into the player's folder and run it from there, so
# cards, binds, settings and save states (written beside the executable) outlive the build tree.
# The folder is $KESTROVAN_HOME, by default ${XDG_DATA_HOME:-~/.local/share}/kestrovan.
# Arguments go to kestrovan; with none it opens the launcher on the installed demo disc when a
# display is there, and plays it headless otherwise. `--demo-mod` first plays the demo with its
# bundled mod (16:9) enabled and English text for that run only; the mod selection the player had
# is put back afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target kestrovan_play
build=${KESTROVAN_BUILD_DIR:-$root/build}
home=${KESTROVAN_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrovan}
cmake --install "$build" --prefix "$home" >/dev/null
demo_mod=0
if [ "${1:-}" = "--demo-mod" ]; then
    demo_mod=1
    shift
fi
if [ $# -eq 0 ]; then
    set -- --game "$home/demo/game.toml" --disc "$home/demo/kvdemo.cue"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        set -- --headless --no-launcher "$@"
    fi
fi
if [ $demo_mod -eq 0 ]; then
    exec "$home/kestrovan" "$@"
fi
state=$home/mods/state.toml
saved=$(mktemp)
had_state=0
if [ -f "$state" ]; then cp "$state" "$saved"; had_state=1; fi
restore() {
    if [ $had_state -eq 1 ]; then cp "$saved" "$state"; else rm -f "$state"; fi
    rm -f "$saved"
}
trap restore EXIT
printf 'format_version = 2\n[[feature]]\npackage_id = "kestrovan.demo-wide"\nid = "wide"\nenabled = true\n' > "$state"
PSX_LANG=en "$home/kestrovan" "$@"
