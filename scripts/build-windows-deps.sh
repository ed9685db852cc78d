#!/usr/bin/env bash
# Cross-builds the Windows program's compiled dependencies from Debian's source packages: GLFW, GLEW,
# Dear ImGui (core, GLFW and OpenGL 3 back ends, std::string helpers), libsodium, zstd, and the stb image
# coders (from the Debian header package), as static libraries with the mingw-w64 toolchain in cmake/.
# zlib needs no build: Debian ships it for mingw (libz-mingw-w64-dev).
#
# The sources are fetched through a throw-away apt configuration (deb-src lists naming the mirrors
# apt already uses, the release and its security and update suites, read at run time; lists and
# downloads in a scratch directory), so the machine's apt setup stays as it is. apt takes each
# package's newest source among those suites, so a security fix is built as soon as it is published.
# The result goes to build/windows-deps (include/, lib/, licenses/) and is kept in a per-machine cache
# keyed by this script, the toolchain file, the compiler and the versions of the source packages, so
# a fresh clone on the same machine reuses it and a new source version builds afresh. Safe to run
# again: a complete prefix of the same key is left alone; without the network a complete prefix is
# kept as it is (with a warning).
#
# Usage: scripts/build-windows-deps.sh [PREFIX]     (default: build/windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=${1:-$root/build/windows-deps}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
ar=$triple-ar
SOURCE_PACKAGES=(glfw3 glew imgui libsodium libzstd)

say() { echo "[windows-deps] $*"; }
fail() { echo "[windows-deps] $*" >&2; exit 1; }

for tool in "$cc" "$cxx" "$ar" cmake ninja make autoreconf libtoolize dpkg-source apt-get; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh installs it)"
done
for header in /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h; do
  [ -f "$header" ] || fail "$header not found (package libstb-dev)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# --- Read the source lists of the mirrors apt already uses ---
. /etc/os-release
codename=${VERSION_CODENAME:-}
[ -n "$codename" ] || fail "cannot tell this system's release"
# The archive URI (before /dists/) of the first index apt reads for `suite`.
mirror_of() {
  apt-get indextargets --format '$(URI)' 'Created-By: Packages' 2>/dev/null |
    grep "/dists/$1/" | head -n 1 | sed 's#/dists/.*##'
}
mirror=$(mirror_of "$codename")
[ -n "$mirror" ] || fail "could not find the apt mirror in use (run apt-get update first)"
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/src"
{
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main"
  for suite in "$codename-updates" "$codename-security"; do
    suite_mirror=$(mirror_of "$suite")
    [ -z "$suite_mirror" ] ||
      echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $suite_mirror $suite main"
  done
} >"$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::Archives=$work/apt/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root")
stamp=$prefix/.complete
versions=""
if apt-get "${apt_opts[@]}" update -qq 2>"$work/update.log"; then
  # The .dsc apt would fetch names the version it chose: the newest of all the suites.
  for p in "${SOURCE_PACKAGES[@]}"; do
    dsc=$(apt-get "${apt_opts[@]}" source --print-uris -qq "$p" 2>/dev/null | grep -o "[^/' ]*\.dsc" | head -n 1)
    [ -n "$dsc" ] || fail "no source package $p in the lists of $codename"
    dsc=${dsc%.dsc}
    versions+="${dsc//%2b/+} "
  done
elif [ -f "$stamp" ]; then
  say "could not read the source lists (offline?); keeping the libraries in $prefix"
  exit 0
else
  cat "$work/update.log" >&2
  fail "could not read the source lists of $codename"
fi

key=$( { cat "$0" "$toolchain"; "$cxx" --version | head -n 1; echo "$versions"; } | sha256sum | cut -c1-16)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  say "up to date in $prefix ($versions)"
  exit 0
fi
cache_dir=${XDG_CACHE_HOME:-$HOME/.cache}/quaderra/windows-deps-$key
if [ -f "$cache_dir/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$cache_dir" "$prefix"
  say "taken from the machine cache $cache_dir"
  exit 0
fi

# --- Fetch the source packages ---
say "fetching source packages: $versions"
(cd "$work/src" && apt-get "${apt_opts[@]}" source -qq "${SOURCE_PACKAGES[@]}" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; fail "could not fetch the source packages ${SOURCE_PACKAGES[*]}"; }
srcdir() { # srcdir PACKAGE: the unpacked tree of a source package
  local d
  d=$(find "$work/src" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  [ -n "$d" ] || fail "source package $1 did not unpack"
  echo "$d"
}

stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"
jobs=${JOBS:-$(nproc)}

# --- GLFW: its own CMake build, static, without examples, tests and docs ---
glfw=$(srcdir glfw3)
say "building GLFW ($(basename "$glfw"))"
cmake -S "$glfw" -B "$work/build-glfw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF >"$work/glfw.log" 2>&1 &&
  cmake --build "$work/build-glfw" -j "$jobs" >>"$work/glfw.log" 2>&1 &&
  cmake --install "$work/build-glfw" >>"$work/glfw.log" 2>&1 ||
  { tail -n 30 "$work/glfw.log" >&2; fail "GLFW did not build"; }

# --- GLEW: the one generated source file, static (GLEW_STATIC) ---
glew=$(srcdir glew)
say "building GLEW ($(basename "$glew"))"
"$cc" -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I "$glew/include" -c "$glew/src/glew.c" -o "$work/glew.o"
"$ar" rcs "$stage/lib/libglew32.a" "$work/glew.o"
mkdir -p "$stage/include/GL"
cp "$glew/include/GL/glew.h" "$glew/include/GL/wglew.h" "$stage/include/GL/"

# --- Dear ImGui: core, GLFW and OpenGL 3 back ends, std::string helpers; headers laid out as the
#     Linux package lays them (include/imgui/, include/imgui/backends/) ---
imgui=$(srcdir imgui)
say "building Dear ImGui ($(basename "$imgui"))"
imgui_sources=("$imgui"/imgui.cpp "$imgui"/imgui_draw.cpp "$imgui"/imgui_tables.cpp "$imgui"/imgui_widgets.cpp
  "$imgui"/imgui_demo.cpp "$imgui"/backends/imgui_impl_glfw.cpp "$imgui"/backends/imgui_impl_opengl3.cpp
  "$imgui"/misc/cpp/imgui_stdlib.cpp)
objects=()
for source in "${imgui_sources[@]}"; do
  object=$work/imgui-$(basename "$source" .cpp).o
  "$cxx" -O2 -w -std=c++17 -I "$imgui" -I "$stage/include" -c "$source" -o "$object" &
  objects+=("$object")
done
wait_all() { local status=0; for p in $(jobs -p); do wait "$p" || status=1; done; return $status; }
wait_all || fail "Dear ImGui did not build"
"$ar" rcs "$stage/lib/libimgui.a" "${objects[@]}"
mkdir -p "$stage/include/imgui/backends"
cp "$imgui"/imgui.h "$imgui"/imconfig.h "$imgui"/imgui_internal.h "$imgui"/imstb_*.h "$stage/include/imgui/"
cp "$imgui"/misc/cpp/imgui_stdlib.h "$stage/include/imgui/"
cp "$imgui"/backends/imgui_impl_glfw.h "$imgui"/backends/imgui_impl_opengl3.h \
  "$imgui"/backends/imgui_impl_opengl3_loader.h "$stage/include/imgui/backends/"

# --- libsodium: its autotools build for the mingw host, static ---
sodium=$(srcdir libsodium)
say "building libsodium ($(basename "$sodium"))"
(cd "$sodium" && autoreconf -fi >"$work/sodium.log" 2>&1 && ./configure --host="$triple" CC="$cc" --prefix="$stage" --disable-shared --enable-static \
  --disable-dependency-tracking --disable-pie >>"$work/sodium.log" 2>&1 &&
  make -j "$jobs" >>"$work/sodium.log" 2>&1 && make install >>"$work/sodium.log" 2>&1) ||
  { tail -n 30 "$work/sodium.log" >&2; fail "libsodium did not build"; }

# --- zstd: the library's C sources compiled directly (single-threaded, no assembly), static ---
zstd=$(srcdir libzstd)
say "building zstd ($(basename "$zstd"))"
zstd_objects=()
for source in "$zstd"/lib/common/*.c "$zstd"/lib/compress/*.c "$zstd"/lib/decompress/*.c; do
  object=$work/zstd-$(basename "$(dirname "$source")")-$(basename "$source" .c).o
  "$cc" -O2 -DZSTD_DISABLE_ASM -DXXH_NAMESPACE=ZSTD_ -I "$zstd/lib" -I "$zstd/lib/common" -c "$source" \
    -o "$object" &
  zstd_objects+=("$object")
done
wait_all || fail "zstd did not build"
"$ar" rcs "$stage/lib/libzstd.a" "${zstd_objects[@]}"
cp "$zstd"/lib/zstd.h "$zstd"/lib/zstd_errors.h "$zstd"/lib/zdict.h "$stage/include/"

# --- stb: the image reader and writer compiled from the Debian header package ---
say "building the stb image coders"
mkdir -p "$work/stb/stb"
cp /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h "$work/stb/stb/"
printf '#define STB_IMAGE_IMPLEMENTATION\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb/stb_image.h>\n#include <stb/stb_image_write.h>\n' \
  >"$work/stb_impl.c"
"$cc" -O2 -I "$work/stb" -c "$work/stb_impl.c" -o "$work/stb_impl.o"
"$ar" rcs "$stage/lib/libstb.a" "$work/stb_impl.o"

# --- The licences of what is built here, shipped beside the program ---
mkdir -p "$stage/licenses"
for p in "${SOURCE_PACKAGES[@]}"; do cp "$(srcdir "$p")/debian/copyright" "$stage/licenses/$p.txt"; done
cp /usr/share/doc/libstb-dev/copyright "$stage/licenses/stb.txt"

{
  echo "Built by scripts/build-windows-deps.sh from Debian $codename source packages (newest of its suites):"
  for version in $versions; do echo "$version"; done
  echo "stb from $(dpkg-query -W -f='libstb-dev ${Version}' libstb-dev 2>/dev/null || echo libstb-dev)"
} >"$stage/SOURCES.txt"
echo "$key" >"$stage/.complete"

rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$stage" "$prefix"
if mkdir -p "$(dirname "$cache_dir")" 2>/dev/null; then
  rm -rf "$cache_dir.tmp" && cp -a "$stage" "$cache_dir.tmp" && mv "$cache_dir.tmp" "$cache_dir" ||
    say "could not fill the machine cache $cache_dir (not needed)"
fi
say "done: $prefix"
