#!/usr/bin/env bash
# Builds and runs the whole suite: a formatting check of the sources, the whole game built with clang
# under AddressSanitizer + UndefinedBehaviorSanitizer and its tests, clang-tidy's checks, ThreadSanitizer
# for the concurrency tests, short fuzzing runs from the stored corpora, the Windows program built with
# mingw-w64 and run under Wine, and the normal (gcc) build with every test. Warnings are errors.
# Starts Xvfb when there is no display. Ends with CTest's summary; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh || exit 1

jobs=$(nproc)
export MESA_GL_VERSION_OVERRIDE=4.6 MESA_GLSL_VERSION_OVERRIDE=460 LIBGL_ALWAYS_SOFTWARE=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  fifo=$(mktemp -u); mkfifo "$fifo"
  # -noreset: the GL tests share this display, and without it the server resets whenever its last
  # client goes; a client connecting during that reset is refused ("X11: Failed to open display").
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r display_number <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$display_number"
  trap 'kill $xvfb_pid 2>/dev/null' EXIT
  echo "[test] started Xvfb on $DISPLAY"
fi

lsan_supp="$PWD/scripts/lsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
[ -f "$lsan_supp" ] && export LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
run() { # run NAME COMMAND...
  echo "== [test] $1"
  shift
  "$@" || { failed+=("$STEP"); return 1; }
}

STEP="format check"; run "$STEP" scripts/check-format.sh

STEP="asan build"; run "$STEP" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
STEP="asan tests"; run "$STEP" ctest --preset asan -j "$jobs" --timeout 600
STEP="clang-tidy"; run "$STEP" scripts/check-tidy.sh build/asan "$jobs"

STEP="tsan build"; run "$STEP" bash -c "cmake --preset tsan >/dev/null && cmake --build build/tsan --target concurrency_tests -j $jobs"
STEP="tsan tests"; run "$STEP" ctest --preset tsan -j "$jobs" --timeout 600

STEP="fuzz build"; run "$STEP" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzzers -j $jobs"
STEP="fuzz runs"; run "$STEP" scripts/run-fuzzers.sh build/fuzz/fuzz 15

# quaderra.exe cross-built with mingw-w64 and run under Wine against this machine's build.
STEP="windows build and Wine runs"; run "$STEP" scripts/check-windows.sh

# The normal build runs last, so that CTest's summary closes the output.
STEP="release build"; run "$STEP" bash -c "cmake --preset release >/dev/null && cmake --build --preset release -j $jobs"
STEP="release tests"; run "$STEP" ctest --preset release -j "$jobs" --timeout 600

if [ "${#failed[@]}" -gt 0 ]; then
  echo "[test] FAILED: ${failed[*]}" >&2
  exit 1
fi
