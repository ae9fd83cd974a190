#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The simulator's front panel in a real browser: headless Chromium from
# Debian, driven by puppeteer-core (pinned in tests/web/package-lock.json,
# installed here with npm ci; it downloads no browser), tours the panel of
# tavikctl --sim --sim-arg=--web=... (see tests/web/panel.test.mjs).
#   scripts/test-web.sh [BUILD_DIR]    default build/ (built first if needed)
# The screenshot of the tour goes to BUILD_DIR/web-test/front-panel.png.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps chromium nodejs
command -v npm >/dev/null || tavik_install_deps npm  # Debian's nodejs comes without it

build=$(realpath -m "${1:-build}")
if [ "$build" = "$(realpath -m build)" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target tavikctl tavik-mcu-sim
fi
(cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
node tests/web/panel.test.mjs --build "$build" --out "$build/web-test" --chromium /usr/bin/chromium
