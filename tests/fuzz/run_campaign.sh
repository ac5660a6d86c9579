#!/usr/bin/env bash
# One fuzz run of a harness: run_campaign.sh BUILD_FUZZ HARNESS SECONDS [extra libFuzzer flags]
# Corpus, findings and the log go under ${FUZZ_WORK:-$HOME/.cache/kestrovan-fuzz}; seeds come from
# make_seeds.py (FUZZ_WORK/seeds). One worker (-fork=1) that carries on past findings, so a run
# lasts its full time and collects every distinct fault. Prints the last status line.
set -euo pipefail
build=$1 harness=$2 seconds=$3; shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=${FUZZ_WORK:-$HOME/.cache/kestrovan-fuzz}
declare -A seeds=([fuzz_cue_sheet]=cue [fuzz_iso9660]=iso [fuzz_chd]=chd [fuzz_exe]=exe
                  [fuzz_config_readers]=config [fuzz_controller_edit]=edit
                  [fuzz_mods_inflate]=inflate [fuzz_mods_archive]=archive [fuzz_mods_manifest]=manifest
                  [fuzz_overlay_manifest]=ranges [fuzz_overlay_preflight]=preflight)
declare -A dicts=([fuzz_cue_sheet]=$here/cue.dict [fuzz_config_readers]=$here/../fuzz_config/toml.dict
                  [fuzz_controller_edit]=$here/../fuzz_config/toml.dict
                  [fuzz_mods_archive]=$here/../fuzz_mods/mods.dict [fuzz_mods_manifest]=$here/../fuzz_mods/mods.dict)
bin=$(find "$build/tests" -type f -name "$harness" -perm -u+x | head -n1)
[[ -n $bin ]] || { echo "no $harness under $build/tests" >&2; exit 1; }
corpus=$work/corpus/$harness; art=$work/findings/$harness; log=$work/logs/$harness-$(date +%H%M%S).log
mkdir -p "$corpus" "$art" "$(dirname "$log")"
dict=()
[[ -n ${dicts[$harness]:-} ]] && dict=(-dict="${dicts[$harness]}")
# Harnesses that build their own input (the save-state loader edits a state it saves) have no seeds.
seed_dir=()
[[ -n ${seeds[$harness]:-} ]] && seed_dir=("$work/seeds/${seeds[$harness]}")
UBSAN_OPTIONS=suppressions=$here/ubsan.supp:halt_on_error=1:print_stacktrace=1 \
  "$bin" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
  -timeout=3 -rss_limit_mb=2048 -artifact_prefix="$art/" "${dict[@]}" "$@" \
  "$corpus" "${seed_dir[@]}" >"$log" 2>&1 || true
echo "$harness: $(grep -E '^#[0-9]+: cov:' "$log" | tail -n1) log: $log"
