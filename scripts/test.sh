#!/usr/bin/env bash
# The whole test suite: installs what a fresh machine lacks (as root), then
# configures, builds and runs every test three times: the normal build, under
# AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzz targets, each
# run for a bounded time), and under ThreadSanitizer; then the Windows cross
# build (TAVIK.dll, its export table, its tests under Wine).
#   scripts/test.sh            all four
#   scripts/test.sh default    some of: default asan tsan windows
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps clang libclang-rt-14-dev tshark python3  # tshark: the dissector's test
bash scripts/test-service.sh  # tavikd's tests: D-Bus, sdbus-c++, the group of its policy

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan windows)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  if [ "$preset" = windows ]; then
    bash scripts/windows-test.sh
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  [ "$preset" != default ] || bash scripts/test-web.sh build
done
