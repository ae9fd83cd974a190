#!/usr/bin/env bash
# The main job: builds what is needed and runs the demonstration of the link
# on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavik-link-demo
./build/bin/tavik-link-demo
