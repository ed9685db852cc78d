#!/usr/bin/env bash
# Runs a command with an X display and Mesa's software OpenGL 4.6: uses $DISPLAY when it answers,
# otherwise starts a private Xvfb for the command's lifetime.
set -u
export MESA_GL_VERSION_OVERRIDE=4.6
export MESA_GLSL_VERSION_OVERRIDE=460
export LIBGL_ALWAYS_SOFTWARE=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 || { [ -n "${DISPLAY:-}" ] && ! command -v xdpyinfo >/dev/null; }; then
  exec "$@"
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
# -noreset: without it the server resets whenever its last client goes, and a client connecting
# during that reset is refused (a command that opens the display more than once fails at random).
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r num <"$fifo"
rm -f "$fifo"
export DISPLAY=":$num"
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
