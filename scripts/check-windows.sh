#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds quaderra.exe (preset "windows", dependencies
# from scripts/build-windows-deps.sh, cached), builds this machine's game and the Wine tests (preset
# "release"), prepares one Wine prefix for the run and runs the tests labelled "windows" under it.
# Fails, saying why, when a tool or package is missing; never skips.
# Writes build/windows-deps, build/windows, build/release and a temporary Wine prefix (removed at exit).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

say() { echo "[windows] $*"; }
fail() {
  echo "[windows] FAILED: $*" >&2
  exit 1
}
elapsed() { echo "$((SECONDS - $1)) s"; }

for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "$tool not found: scripts/install-deps.sh installs it"
done

start=$SECONDS
scripts/build-windows-deps.sh || fail "the Windows dependencies could not be fetched or built"
say "dependencies ready ($(elapsed "$start"))"

start=$SECONDS
{ cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"; } ||
  fail "the Windows build failed"
exe=$PWD/build/windows/src/core/quaderra.exe
[ -f "$exe" ] || fail "$exe was not built"
say "built $exe ($(elapsed "$start"))"

start=$SECONDS
{ cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$jobs" --target quaderra windows_wine_tests; } ||
  fail "the Linux game or the Wine tests did not build"
say "Linux game and Wine tests built ($(elapsed "$start"))"

# One prefix for the whole run: creating one takes about 12 s and 700 MB. The X11 driver does not
# manage the windows (no window manager here), so message boxes open and close at once.
start=$SECONDS
prefix_root=$(mktemp -d)
export WINEPREFIX=$prefix_root/prefix WINEDEBUG=-all WINEARCH=win64
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$prefix_root"
}
trap cleanup EXIT
# Output to files, not pipes: a pipe would keep Wine's background processes, and this step, waiting.
WINEDLLOVERRIDES="mscoree,mshtml=" scripts/with-display.sh bash -c \
  'wineboot --init >"$0/wineboot.log" 2>&1 && wineserver -w &&
   wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >>"$0/wineboot.log" 2>&1 && wineserver -w' \
  "$prefix_root" || { cat "$prefix_root/wineboot.log" >&2; fail "the Wine prefix could not be created"; }
say "Wine prefix ready ($(elapsed "$start"))"

start=$SECONDS
QUADERRA_WINDOWS_EXE=$exe ctest --preset windows --timeout 600
status=$?
say "Wine runs done ($(elapsed "$start"))"
[ $status -eq 0 ] || fail "the Windows program failed under Wine"
