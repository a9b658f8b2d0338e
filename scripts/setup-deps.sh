#!/usr/bin/env bash
# Installs what the build needs and is missing; quick when nothing is.
# Debian 12 packages come from apt. SDL3, libchdr and Dear ImGui are not in
# Debian 12: they are built once from Debian's own source packages into a
# cache prefix outside the checkout (KX_DEPS_PREFIX, default /opt/kx-deps).
set -euo pipefail

PREFIX="${KX_DEPS_PREFIX:-/opt/kx-deps}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git python3
  # a compiler cache shared by every clone on the machine, and a faster linker
  ccache mold
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtoml11-dev libfmt-dev nlohmann-json3-dev libstb-dev libwebp-dev
  libxxhash-dev xxhash libssl-dev zlib1g-dev libzstd-dev liblzma-dev libflac-dev
  libgl-dev libegl-dev libgles-dev mesa-common-dev libgl1-mesa-dri libegl-mesa0
  mesa-vulkan-drivers libvulkan-dev vulkan-validationlayers glslang-tools
  xvfb xauth
  # the launcher's main and symbol fonts
  fonts-lato fonts-noto-core
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  mame-tools genisoimage xdelta3 curl ca-certificates dpkg-dev
  # ICE for netplay links, and a TURN server the ICE tests start on loopback
  libnice-dev coturn
  # the netplay link tests make network namespaces joined by a veth pair
  iproute2
  # tools/fuzz.sh: libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer
  clang libfuzzer-14-dev
  # SDL3's own build needs these for its video, audio and input back ends
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libdrm-dev libgbm-dev libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

SDL3_VER=3.2
CHDR_VER=trixie
IMGUI_VER=1.92
SDL3_DIR="$PREFIX/sdl3"
CHDR_DIR="$PREFIX/libchdr"
IMGUI_DIR="$PREFIX/imgui"

# Source-only entries for the next release and unstable, from the archive the
# machine already uses. Never binary ones: those would pull a newer C library
# onto the machine.
. "$(dirname "${BASH_SOURCE[0]}")/deb-src.sh"
ensure_deb_src() {
  kx_sync_deb_src /etc/apt || exit 1
  if [ "$KX_DEB_SRC_CHANGED" = 1 ]; then $SUDO apt-get update -qq; fi
}

# Downloads a source package's original tarball and unpacks it into $2.
fetch_source() {
  local pkg="$1" suite="$2" dest="$3"
  local work; work=$(mktemp -d)
  chmod 755 "$work"
  # The Debian diff may be gone from the archive; only the original tarball
  # is built, so a failed download of the rest is not an error.
  ( cd "$work" && apt-get source --download-only -qq "$pkg/$suite" >/dev/null 2>&1 ) || true
  local tarball; tarball=$(ls "$work"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
  [ -n "$tarball" ] || { echo "setup-deps: no original tarball for $pkg ($suite)" >&2; exit 1; }
  mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1
  rm -rf "$work"
}

JOBS=$(nproc)

if [ ! -f "$SDL3_DIR/.done" ]; then
  ensure_deb_src
  echo "setup-deps: building SDL3 $SDL3_VER into $SDL3_DIR"
  src=$(mktemp -d)
  fetch_source libsdl3 trixie "$src"
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDL3_DIR" -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_INSTALL_TESTS=OFF -DSDL_STATIC=OFF -DSDL_SHARED=ON >/dev/null
  cmake --build "$src/build" -j "$JOBS" >/dev/null
  $SUDO cmake --install "$src/build" >/dev/null
  rm -rf "$src"
  $SUDO touch "$SDL3_DIR/.done"
fi

if [ ! -f "$CHDR_DIR/.done" ]; then
  ensure_deb_src
  echo "setup-deps: building libchdr into $CHDR_DIR"
  src=$(mktemp -d)
  fetch_source libchdr trixie "$src"
  # The tarball's own CMake file wants the bundled zlib and zstd that Debian
  # removed; compile the library sources directly against Debian's.
  mkdir -p "$src/obj"
  $SUDO mkdir -p "$CHDR_DIR/lib" "$CHDR_DIR/include"
  lzma=$(ls -d "$src"/deps/lzma-*/ | head -n 1)
  for c in "$src"/src/*.c "$lzma"src/*.c; do
    o="$src/obj/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
    cc -O2 -fPIC -DZ7_ST -D_7ZIP_ST -I"$src/include" -I"$lzma/include" -c "$c" -o "$o" &
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.1; done
  done
  wait
  $SUDO ar rcs "$CHDR_DIR/lib/libchdr.a" "$src"/obj/*.o
  $SUDO cp -r "$src/include/libchdr" "$CHDR_DIR/include/"
  rm -rf "$src"
  $SUDO touch "$CHDR_DIR/.done"
fi

if [ ! -f "$IMGUI_DIR/.done" ]; then
  ensure_deb_src
  echo "setup-deps: unpacking Dear ImGui $IMGUI_VER into $IMGUI_DIR"
  src=$(mktemp -d)
  fetch_source imgui sid "$src"
  $SUDO mkdir -p "$IMGUI_DIR/backends"
  $SUDO cp "$src"/*.h "$src"/*.cpp "$IMGUI_DIR/"
  $SUDO cp "$src"/backends/imgui_impl_sdl3.* "$src"/backends/imgui_impl_opengl3* "$IMGUI_DIR/backends/"
  rm -rf "$src"
  $SUDO touch "$IMGUI_DIR/.done"
fi
