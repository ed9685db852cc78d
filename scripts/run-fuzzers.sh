#!/usr/bin/env bash
# Runs every libFuzzer target in DIR for SECONDS each, starting from its stored corpus
# (fuzz/corpus/<target>/), then merges into that corpus the new inputs that reach code it did not
# reach yet (by edge coverage, which keeps it small), so the corpus grows with each run (commit it
# to keep the growth). Fails when a target finds a crash, a leak or a hang, or when its merge fails.
set -u
cd "$(dirname "$0")/.."
dir=${1:?fuzzer directory}; seconds=${2:-15}
status=0
shopt -s nullglob
for fuzzer in "$dir"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  # By its full path: a target may change directory, and the merge starts it again by this name.
  fuzzer=$(realpath "$fuzzer")
  name=$(basename "$fuzzer")
  stored="$PWD/fuzz/corpus/$name"
  mkdir -p "$stored"
  fresh=$(mktemp -d); artifacts=$(mktemp -d)
  echo "[fuzz] $name for ${seconds}s from $(ls "$stored" | wc -l) stored inputs"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$artifacts/" "$fresh" "$stored" >"$artifacts/log" 2>&1; then
    echo "[fuzz] $name FAILED:" >&2; tail -n 40 "$artifacts/log" >&2
    status=1
  elif ! "$fuzzer" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$stored" "$fresh" >"$artifacts/merge" 2>&1; then
    echo "[fuzz] $name: merging new inputs FAILED:" >&2; tail -n 20 "$artifacts/merge" >&2
    status=1
  else
    echo "[fuzz] $name: $(ls "$stored" | wc -l) stored inputs after the merge"
  fi
  rm -rf "$fresh" "$artifacts"
done
exit $status
