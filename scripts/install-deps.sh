#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, and only those missing.
# Safe to run again: a second run installs nothing. Uses sudo when not run as root.
# With --windows it also fetches and cross-builds the Windows program's libraries from Debian's source
# packages (scripts/build-windows-deps.sh, cached under build/windows-deps).
set -euo pipefail

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  cmake ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev pkg-config
  libglfw3-dev libglew-dev libglm-dev nlohmann-json3-dev libstb-dev libasio-dev
  libspdlog-dev libfmt-dev libimgui-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth mesa-utils libgl1-mesa-dri xdotool g++-mingw-w64-x86-64 fonts-dejavu-core
  zlib1g-dev libsodium-dev libzstd-dev
  wine wine64 fonts-wine libz-mingw-w64-dev dpkg-dev autoconf automake libtool make
)
MINIAUDIO=libminiaudio-dev

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done

updated=0
apt_update() { if [ "$updated" -eq 0 ]; then $SUDO apt-get update -qq; updated=1; fi; }

if [ "${#missing[@]}" -gt 0 ]; then
  echo "[install] installing: ${missing[*]}"
  apt_update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! installed "$MINIAUDIO"; then
  apt_update
  if apt-cache show "$MINIAUDIO" >/dev/null 2>&1 && apt-cache policy "$MINIAUDIO" | grep -q 'Candidate: [0-9]'; then
    echo "[install] installing: $MINIAUDIO"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$MINIAUDIO"
  else
    # The header-only package arrived with the next release. Fetch just that one package from the
    # mirror apt already uses, through a throw-away apt configuration; the machine's sources stay as they are.
    . /etc/os-release
    case "${VERSION_CODENAME:-}" in
      bookworm) next=trixie ;;
      *) echo "[install] $MINIAUDIO is not available for ${VERSION_CODENAME:-this release}" >&2; exit 1 ;;
    esac
    mirror=$(apt-get indextargets --format '$(URI)' 'Created-By: Packages' 2>/dev/null \
      | grep -v -- '-security' | grep "/dists/${VERSION_CODENAME}/" | head -n 1 | sed 's#/dists/.*##')
    if [ -z "$mirror" ]; then echo "[install] could not find the apt mirror in use" >&2; exit 1; fi
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    chmod 755 "$tmp"
    mkdir -p "$tmp/lists/partial" "$tmp/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $next main" > "$tmp/sources.list"
    opts=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache::Archives=$tmp/archives"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Get::List-Cleanup=0")
    echo "[install] installing: $MINIAUDIO (from $next)"
    apt-get "${opts[@]}" update -qq
    (cd "$tmp" && apt-get "${opts[@]}" download "$MINIAUDIO")
    $SUDO dpkg -i "$tmp"/"${MINIAUDIO}"_*.deb
  fi
fi
if [ "$windows" -eq 1 ]; then
  "$(dirname "$0")/build-windows-deps.sh"
fi
echo "[install] all dependencies present"
