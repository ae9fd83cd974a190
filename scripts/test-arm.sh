#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ARM builds: cross-builds the aarch64 and armhf presets with Debian's
# cross compilers (GoogleTest from its sources for the target), checks that
# the libraries are ARM ELF files exporting exactly the 119 names and that
# its Debian packages are of the target's architecture, and runs the whole
# suite under qemu-user (tests labelled "timing" excepted: the
# emulator's time is not the target's).
#   scripts/test-arm.sh              both
#   scripts/test-arm.sh aarch64      one of: aarch64 armhf
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(aarch64 armhf)
# The cross compilers and their C and C++ libraries, qemu-user, GoogleTest's
# sources; and, from Debian's multiarch packages of the target's
# architecture, the libraries the project links (libpcap, libedit,
# cpp-httplib, sdbus-c++), with the target's libc and loader that the
# programs run with under qemu. nlohmann-json is the same for every
# architecture.
target() {
  case $1 in
    aarch64) arch=arm64 triple=aarch64-linux-gnu expect='ELF 64-bit LSB shared object, ARM aarch64' ;;
    armhf) arch=armhf triple=arm-linux-gnueabihf expect='ELF 32-bit LSB shared object, ARM, EABI5' ;;
    *) echo "unknown ARM preset: $1" >&2; exit 2 ;;
  esac
}
wanted=(qemu-user googletest file binutils dpkg-dev)  # dpkg-dev: cpack -G DEB
for preset in "${presets[@]}"; do
  target "$preset"
  wanted+=("g++-$triple" "libc6-dev-$arch-cross")
  wanted+=("libpcap0.8-dev:$arch" "libedit-dev:$arch" "libcpp-httplib-dev:$arch" "libsdbus-c++-dev:$arch")
done
tavik_install_deps "${wanted[@]}"
# tavikd's tests run on ARM too: the build machine's D-Bus daemon, busctl,
# setpriv and sdbus-c++'s generator, and the service's group.
bash scripts/test-service.sh

jobs=$(nproc)
for preset in "${presets[@]}"; do
  target "$preset"
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  for lib in build-"$preset"/lib/libtavik.so.0 build-"$preset"/lib/libtavik_platform.so.0; do
    file -L "$lib" | grep -q "$expect" || { file -L "$lib"; echo "$lib is not: $expect" >&2; exit 1; }
  done
  count=$("$triple-nm" -D --defined-only build-"$preset"/lib/libtavik.so.0 | awk '$2 != "A"' | wc -l)
  [ "$count" = 119 ] || { echo "build-$preset/lib/libtavik.so.0 exports $count names, not 119" >&2; exit 1; }
  echo "build-$preset/lib/libtavik.so.0: $expect, 119 exports"
  # The Debian packages of the cross build are of the target's architecture.
  rm -f build-"$preset"/*.deb
  (cd build-"$preset" && cpack -G DEB >/dev/null)
  for deb in build-"$preset"/*.deb; do
    deb_arch=$(dpkg-deb -f "$deb" Architecture)
    [ "$deb_arch" = "$arch" ] || { echo "$deb: architecture $deb_arch, not $arch" >&2; exit 1; }
  done
  echo "build-$preset: packages $(cd build-"$preset" && echo *.deb)"
  # qemu-user stalls every thread of a process whose thread blocks on a
  # contended priority-inheriting futex (FUTEX_LOCK_PI): the emulated runs
  # keep the bus threads in the normal class, whose locks do not inherit.
  TAVIK_REALTIME=0 ctest --preset "$preset" -j "$jobs"
done
