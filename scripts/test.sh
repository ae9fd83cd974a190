#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: installs what a fresh machine lacks (as root), then
# configures, builds and runs every test: the normal build, its install and
# Debian packages (scripts/test-install.sh), under AddressSanitizer +
# UndefinedBehaviorSanitizer (with the fuzz targets, each run for a bounded
# time), under ThreadSanitizer, a Release build with plain char unsigned;
# then the Windows cross build (TAVIK.dll, its export table, its tests under
# Wine) and the ARM cross builds with their suites under qemu-user
# (scripts/test-arm.sh). docs/TESTING.md gives each part's time.
#   scripts/test.sh            all of them
#   scripts/test.sh default    some of: default install asan tsan unsigned-char windows aarch64 armhf
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps clang libclang-rt-14-dev tshark python3  # tshark: the dissector's test
bash scripts/test-service.sh  # tavikd's tests: D-Bus, sdbus-c++, the group of its policy
bash scripts/test-examples.sh  # the example clients: GLib and Qt 6, each run against the simulator

bash scripts/spdx.sh --check  # every source file names its licence

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default install asan tsan unsigned-char windows aarch64 armhf)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  case $preset in
    windows) bash scripts/windows-test.sh; continue ;;
    install) bash scripts/test-install.sh; continue ;;
    aarch64 | armhf) bash scripts/test-arm.sh "$preset"; continue ;;
  esac
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  [ "$preset" != default ] || bash scripts/test-web.sh build
done
