#!/usr/bin/env bash
# Builds the game (release) and runs it from the repository root. Without a display it runs the game
# under a private Xvfb for 300 frames and writes a screenshot.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quaderra
game=build/release/src/core/quaderra
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$PWD/screenshots/headless-$(date +%Y%m%d-%H%M%S).png"
  mkdir -p screenshots
  scripts/with-display.sh "$game" --frames 300 --screenshot "$shot" "$@"
  echo "Screenshot: $shot"
else
  exec "$game" "$@"
fi
