#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the bench programs (bench/) and prints every measured figure, one
# line per measurement ("name<TAB>field=value ..."). Bounded: about three and
# a half minutes of running after the build. The tick and latency benches
# put two busy processes on each CPU they may run on (nice -5,
# TAVIK_BENCH_LOAD_NICE) for part of their run; they run twice, the second
# time with the bus threads' real-time class switched off
# (TAVIK_REALTIME=0). The CPU, tick and latency benches run once more with both bus
# threads on one CPU (TAVIK_BUS_CPUS), the CPU bench beside an unpinned run
# of its own started at the same moment. Run as root (or with CAP_SYS_NICE or
# an RLIMIT_RTPRIO) for the real-time class.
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

# Each program runs under timeout in the background and is waited for. A
# timeout in the foreground has a process group of its own, which a Ctrl-C at
# the terminal does not reach (this shell then waited for it and went on with
# the next program), and a SIGTERM to this shell left it running with its
# busy processes. The traps (Ctrl-C, SIGTERM, the terminal's hang-up) end the
# programs running (timeout passes the signal on to its program's process
# group, the busy processes included) and this shell.
stop_programs() {
  trap - HUP INT TERM
  local running
  running=$(jobs -p)
  if [ -n "$running" ]; then
    # shellcheck disable=SC2086
    kill -TERM $running 2>/dev/null || true
  fi
  wait || true
}
trap 'stop_programs; exit 129' HUP
trap 'stop_programs; exit 130' INT
trap 'stop_programs; exit 143' TERM
run() {
  timeout 120 "$@" &
  wait $!
}

echo "# tavik figures, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), uid $(id -u)"
for b in reassembly alloc rate cpu tick latency service_latency; do
  run "$bin/tavik_${b}_bench"
done
echo "# again with TAVIK_REALTIME=0"
for b in tick latency; do
  TAVIK_REALTIME=0 run "$bin/tavik_${b}_bench"
done
# The bus threads both on the last CPU this shell may use (TAVIK_BUS_CPUS),
# as an integrator who pins them would run them.
cpu=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status | tr ',' '\n' | tail -n 1)
cpu=${cpu##*-}
echo "# again with the bus threads on CPU $cpu (TAVIK_BUS_CPUS=$cpu)"
for b in tick latency; do
  TAVIK_BUS_CPUS=$cpu run "$bin/tavik_${b}_bench"
done
# The CPU program pinned and unpinned at the same moment, each with its own
# simulated MCU: a wake-up's cost on a virtual machine moves by a factor of
# two within minutes, so only runs side by side compare.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
TAVIK_BUS_CPUS=$cpu timeout 120 "$bin/tavik_cpu_bench" >"$out/pinned" &
pinned=$!
timeout 120 "$bin/tavik_cpu_bench" >"$out/unpinned" &
unpinned=$!
wait "$pinned"
wait "$unpinned"
echo "# pinned, beside the unpinned run below"
cat "$out/pinned"
echo "# unpinned, at the same moment"
cat "$out/unpinned"
us() { awk -F'\t' '$1 == "cpu_inbound" { for (i = 2; i <= NF; ++i) if ($i ~ /^us_per_frame=/) print substr($i, 14) }' "$1"; }
awk -v p="$(us "$out/pinned")" -v u="$(us "$out/unpinned")" \
  'BEGIN { if (p > 0 && u > 0) printf "cpu_inbound_placement\tpinned_us_per_frame=%.2f\tunpinned_us_per_frame=%.2f\tpinned_over_unpinned=%.2f\n", p, u, p / u }'
