#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: builds the console client and the simulated MCU, then runs
# a scripted tour of the driver through `tavikctl --sim`: start, the MCU's
# start-up reports, volume 20 and its report-back, tuning to 100.0 MHz with
# the station's RDS name and text, an automatic search, presets, the RDS
# clock, stop with the saved settings file, and a second start that
# restores them. The simulator's wire trace (every frame in words, both
# directions) is written to a file, and an excerpt is shown.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps

echo "Building (cmake --preset default; targets tavikctl, tavik-mcu-sim) ..."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavikctl tavik-mcu-sim >/dev/null

out=build/demo
mkdir -p "$out"
root=$(mktemp -d "${TMPDIR:-/tmp}/tavik-demo-XXXXXX")
trap 'rm -rf "$root"' EXIT
trace1=$out/mcu-trace-run1.txt
trace2=$out/mcu-trace-run2.txt

echo
echo "=== The tour, first run: tavikctl --sim --show --root $root --trace $trace1"
echo "=== (settings root: a private temporary directory; the simulated MCU runs as a"
echo "===  child process on a pseudo-terminal that the driver opens as \"COM1:\")"
./build/bin/tavikctl --sim --show --root "$root" --trace "$trace1" \
  --script tools/tavikctl/tour.txt

echo
echo "=== The tour, second run: a new process on the same settings root"
./build/bin/tavikctl --sim --root "$root" --no-boot-wait --sim-arg=--boot=manual \
  --trace "$trace2" --script tools/tavikctl/tour-restart.txt

echo
echo "=== The wire trace of the first run: $trace1 ($(wc -l <"$trace1") lines)"
echo "=== ('→' host to MCU, '←' MCU to host; each frame's bytes, then its meaning)"
echo "--- Aud_SetVolume(20): the setting frame, the MCU's acknowledgement, its report, ours:"
grep -m1 -A3 ': setting: volume 20' "$trace1" || true
echo "--- Radio_SetFreq(10000), then the station's RDS data (acknowledgements left out):"
sed -n '/: setting: frequency 10000/,/radio text "Tavik/p' "$trace1" | grep -v ': ack of' || true
echo "--- The automatic search: its start and end (the steps between left out):"
grep -m1 ': command: .*search' "$trace1" || true
grep -m1 'search status 2' "$trace1" || true
grep -m1 -B1 'search status 0$' "$trace1" | grep -v ': ack of' || true
echo
echo "Demo complete."
