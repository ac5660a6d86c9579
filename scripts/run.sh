#!/usr/bin/env bash
# Build only what the demo needs, install it into the player's folder and run it from there, so
# cards, binds, settings and save states (written beside the executable) outlive the build tree.
# The folder is $KESTROVAN_HOME, by default ${XDG_DATA_HOME:-~/.local/share}/kestrovan.
# Arguments go to kestrovan, added to the demo run: unless they name a game (--game) or a disc
# (--disc) themselves, the installed demo's game.toml and disc come first. The launcher opens when
# a display is there; without one the demo plays headless. `--demo-mod` first plays the demo with
# its bundled mod (16:9) enabled and English text for that run only; the mod selection the player
# had is put back afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVAN_BUILD_DIR:-$root/build}
home=${KESTROVAN_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrovan}

# The folder is checked before the build, which takes a while, so a folder that cannot take the
# install says so at once.
probe=
if mkdir -p "$home" 2>/dev/null; then probe=$(mktemp "$home/.install-check.XXXXXX" 2>/dev/null || true); fi
if [ -z "$probe" ]; then
    echo "run.sh: cannot write to the Kestrovan folder $home (set KESTROVAN_HOME to a writable folder)" >&2
    exit 1
fi
rm -f "$probe"

bash "$root/scripts/build.sh" --target kestrovan_play
cmake --install "$build" --prefix "$home" >/dev/null

demo_mod=0
if [ "${1:-}" = "--demo-mod" ]; then
    demo_mod=1
    shift
fi
names_game=0
for arg in "$@"; do
    case $arg in --game | --disc) names_game=1 ;; esac
done
if [ $names_game -eq 0 ]; then
    set -- --game "$home/demo/game.toml" --disc "$home/demo/kvdemo.cue" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    set -- --headless --no-launcher "$@"
fi
if [ $demo_mod -eq 0 ]; then
    exec "$home/kestrovan" "$@"
fi
state=$home/mods/state.toml
saved=$(mktemp)
had_state=0
if [ -f "$state" ]; then cp "$state" "$saved"; had_state=1; fi
# The player's selection comes back whole or not at all: written beside it, then renamed over it.
restore() {
    if [ $had_state -eq 1 ]; then
        cp "$saved" "$state.run-sh.tmp" && mv -f "$state.run-sh.tmp" "$state"
    else
        rm -f "$state"
    fi
    rm -f "$saved"
}
trap restore EXIT
mkdir -p "$home/mods"
printf 'format_version = 2\n[[feature]]\npackage_id = "kestrovan.demo-wide"\nid = "wide"\nenabled = true\n' \
    > "$state.run-sh.tmp"
mv -f "$state.run-sh.tmp" "$state"
PSX_LANG=en "$home/kestrovan" "$@"
