#!/usr/bin/env bash
# The whole test suite: installs what a fresh machine lacks (as root),
# configures, builds and runs every test with CTest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
