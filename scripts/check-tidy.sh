#!/usr/bin/env bash
# Runs clang-tidy with the project's checks (.clang-tidy, each one justified there) over every source
# of src/ and tools/, with the compile commands of the build tree BUILD (default build/asan, which is
# built with clang). Exits non-zero on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
jobs=${2:-$(nproc)}
command -v run-clang-tidy >/dev/null || { echo "[tidy] run-clang-tidy not found: scripts/install-deps.sh installs clang-tidy" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "[tidy] $build/compile_commands.json missing: configure that build first" >&2; exit 1; }
log=$(mktemp)
# The sources are named by path below the repository, so the build's copies of generated files and
# the test and benchmark programs are left out.
run-clang-tidy -p "$build" -j "$jobs" -quiet "$PWD/(src|tools)/.*\.cpp$" >"$log" 2>&1
status=$?
if [ $status -ne 0 ] || grep -qE '(warning|error): ' "$log"; then
  grep -E -A3 '(warning|error): ' "$log" | head -n 200 >&2
  echo "[tidy] FAILED" >&2
  rm -f "$log"
  exit 1
fi
echo "[tidy] $(grep -c '^clang-tidy' "$log" 2>/dev/null || echo 0) files clean"
rm -f "$log"
