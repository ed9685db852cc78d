#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format says; lists the files
# that are not (clang-format -i <file> formats one). Exits non-zero when any file differs.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "[format] clang-format not found: scripts/install-deps.sh installs it" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "[format] not formatted (clang-format -i formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "[format] ${#files[@]} files formatted"
