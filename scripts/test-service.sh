#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the tests of tavikd (tests/service) need on a fresh machine: the D-Bus
# daemon, sdbus-c++ and its XML-to-C++ generator, busctl (from systemd) and
# setpriv (util-linux), and, as root, the group "tavik" that the service's
# policy lets call methods. The tests themselves run in every preset's ctest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps dbus-daemon libsdbus-c++-dev libsdbus-c++-bin util-linux
# busctl comes with systemd; installing the package starts nothing in a container.
command -v busctl >/dev/null || tavik_install_deps systemd
if [ "$(id -u)" = 0 ] && ! getent group tavik >/dev/null; then
  groupadd --system tavik
fi
