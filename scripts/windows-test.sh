#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows build: cross-builds the "windows" preset with MinGW-w64
# (TAVIK.dll and tavik_platform.dll), checks TAVIK.dll's export table against
# include/TAVIK.def and runs the Windows test programs under Wine. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps mingw-w64 wine wine64 googletest python3

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/check-exports.sh build-windows/bin/TAVIK.dll include/TAVIK.def

# The Wine prefix of the test preset, and one wineserver for the whole run:
# started here, with no descriptor of ours, so that no test's output pipe
# stays open behind it (and each program starts in a tenth of a second).
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p600 </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
# The first window of a fresh wineserver starts Wine's desktop process; test
# programs racing to do that at once can hang, so one window comes first.
wine build-windows/bin/windows_backend_tests.exe \
  --gtest_filter=WindowsClientWindow.NamedPostArrivesWithItsParameters </dev/null >/dev/null 2>&1
ctest --preset windows -j "$jobs"
