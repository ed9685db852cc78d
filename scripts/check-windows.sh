#!/usr/bin/env bash
# Syntax check of the Windows-only menu binding and the command logic it calls, with mingw-w64.
# The system include directory cannot be used (its Linux C headers clash with mingw's own), so a
# temporary directory holds only a copy of the GLFW headers; the repository's src/ comes next.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$compiler" >/dev/null; then
  echo "check-windows: $compiler not found (install g++-mingw-w64-x86-64)" >&2
  exit 1
fi
glfw_headers=""
for dir in /usr/include/GLFW /usr/local/include/GLFW; do
  [ -f "$dir/glfw3.h" ] && [ -f "$dir/glfw3native.h" ] && { glfw_headers=$dir; break; }
done
if [ -z "$glfw_headers" ]; then
  echo "check-windows: GLFW headers (glfw3.h, glfw3native.h) not found" >&2
  exit 1
fi

include_dir=$(mktemp -d)
trap 'rm -rf "$include_dir"' EXIT
mkdir -p "$include_dir/GLFW"
cp "$glfw_headers/glfw3.h" "$glfw_headers/glfw3native.h" "$include_dir/GLFW/"

status=0
for source in src/platform/window_menu_win32.cpp src/core/menu/menu.cpp; do
  if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE \
      -I "$include_dir" -I src "$source"; then
    echo "check-windows: $source ok"
  else
    echo "check-windows: $source FAILED" >&2
    status=1
  fi
done
exit $status
