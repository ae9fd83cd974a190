#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the bench programs (bench/) and prints every measured figure, one
# line per measurement ("name<TAB>field=value ..."). Bounded: about a minute
# of running after the build.
#   scripts/bench.sh              build in build-bench/ and run all
#   TAVIK_BENCH_BUILD=dir scripts/bench.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps dbus-daemon libsdbus-c++-dev libsdbus-c++-bin

src=$(pwd)
build=${TAVIK_BENCH_BUILD:-$src/build-bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bin=$build/bin
cmake --build "$build" -j "$(nproc)" --target tavik_reassembly_bench tavik_alloc_bench \
  tavik_rate_bench tavik_latency_bench tavik_cpu_bench tavik_tick_bench tavik_service_latency_bench >/dev/null

echo "# tavik figures, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores"
for b in reassembly alloc rate latency cpu tick service_latency; do
  timeout 120 "$bin/tavik_${b}_bench"
done
