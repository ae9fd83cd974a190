#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one example client against the simulated MCU with "--once 20" and
# checks what it printed: the mirrored values at start, then the volume
# notification carrying 20 with the getter agreeing, and exit status 0.
#   check-example.sh RUN_WITH_SIM SIMULATOR EXAMPLE
set -uo pipefail
run_with_sim=$1 sim=$2 example=$3
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT

timeout 30 bash "$run_with_sim" --sim "$sim" "$example" --once 20 >"$out" 2>"$err"
status=$?
fail() {
  echo "FAIL: $1"
  echo "--- exit status $status; standard output:"
  cat "$out"
  echo "--- standard error:"
  cat "$err"
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
# The start-up lines, read from the driver's mirror, in this order.
head -n 3 "$out" | sed -E 's/[0-9]+/N/g; s/"[^"]*"/"…"/' | paste -sd '|' |
  grep -qxE 'volume N\|frequency N(\.N MHz| kHz)\|PS name "…"' ||
  fail "the first three lines are not the volume, frequency and PS name"
# The last line: the MCU's report of the volume set, wParam and getter alike.
[ "$(tail -n 1 "$out")" = "UWM_AUD_VOL wParam=20: volume 20" ] ||
  fail "the last line is not the volume notification with 20"
echo "PASS: $(tail -n 1 "$out")"
