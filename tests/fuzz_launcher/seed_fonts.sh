#!/usr/bin/env bash
# Seeds fuzz_launcher_fonts with the fonts a build cut: seed_fonts.sh BUILD
# They go into the harness's corpus under ${FUZZ_WORK:-$HOME/.cache/kestrovan-fuzz}, where
# tests/fuzz/run_campaign.sh reads and grows it.
set -euo pipefail
build=$1
fonts=$build/runtime/assets/fonts
corpus=${FUZZ_WORK:-$HOME/.cache/kestrovan-fuzz}/corpus/fuzz_launcher_fonts
ls "$fonts"/*.ttf >/dev/null 2>&1 || { echo "no fonts under $fonts: build kestrovan_launcher_assets first" >&2; exit 1; }
mkdir -p "$corpus"
cp "$fonts"/*.ttf "$corpus"/
echo "seeded $corpus with $(ls "$fonts"/*.ttf | wc -l) fonts"
