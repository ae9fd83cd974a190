#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The example clients: installs GLib's and Qt 6's development packages (so
# that every build of the suite makes all three examples), then builds the
# examples and the simulated MCU in the default build and runs each example
# against it. Fails when one of the three was not built. Run by
# scripts/test.sh before the builds, so that their configure finds GLib and Qt.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps pkgconf libglib2.0-dev qt6-base-dev

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" \
  --target tavik-example-poll tavik-example-glib tavik-example-qt tavik-mcu-sim
ctest --preset default -L examples
count=$(ctest --preset default -L examples -N | grep -cE 'Test *#[0-9]+: tavik_example_(poll|glib|qt)$')
if [ "$count" -ne 3 ]; then
  echo "test-examples.sh: $count of the 3 example tests exist" >&2
  exit 1
fi
