#!/usr/bin/env bash
# Runs every libFuzzer target in DIR for SECONDS each, from an empty scratch corpus.
# Fails when a target finds a crash, a leak or a hang.
set -u
dir=${1:?fuzzer directory}; seconds=${2:-15}
status=0
shopt -s nullglob
for fuzzer in "$dir"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  corpus=$(mktemp -d); artifacts=$(mktemp -d)
  echo "[fuzz] $(basename "$fuzzer") for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$artifacts/" "$corpus" >"$artifacts/log" 2>&1; then
    echo "[fuzz] $(basename "$fuzzer") FAILED:" >&2; tail -n 40 "$artifacts/log" >&2
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
