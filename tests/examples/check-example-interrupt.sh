#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one example client against the simulated MCU, with a settings root
# of its own, and interrupts it again and again (SIGINT, as an impatient
# Ctrl-C) until it ends: it must still stop the driver in order, exit 0
# and leave the settings saved.
#   check-example-interrupt.sh SIMULATOR EXAMPLE
set -uo pipefail
sim=$1 example=$2
dir="$(mktemp -d)"
sim_pid="" example_pid=""
cleanup() {
  [ -z "$example_pid" ] || kill -KILL "$example_pid" 2>/dev/null
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  exit 1
}
mkdir -p "$dir/root/My Documents"
mkfifo "$dir/sim-out" "$dir/example-out"

"$sim" </dev/null >"$dir/sim-out" 2>/dev/null &
sim_pid=$!
exec {sim_out}<"$dir/sim-out"
IFS= read -r -t 10 line <&"$sim_out" || fail "the simulator did not report its line"

# SIGINT at its default action, as a shell started from a terminal has it.
(
  trap - INT QUIT
  TAVIK_COM1="$line" TAVIK_ROOT="$dir/root" exec "$example"
) >"$dir/example-out" 2>/dev/null &
example_pid=$!
exec {example_out}<"$dir/example-out"
# The mirrored values printed after TAVIK_init: the driver runs.
for _ in 1 2 3; do
  IFS= read -r -t 10 _ <&"$example_out" || fail "the example printed no start-up lines"
done

sent=0
while [ "$sent" -lt 100000 ] && kill -INT "$example_pid" 2>/dev/null; do sent=$((sent + 1)); done
wait "$example_pid"
status=$?
example_pid=""
[ "$status" -eq 0 ] || fail "exit status $status after $sent interrupts"
[ -s "$dir/root/My Documents/ZEL.ini" ] || fail "the settings were not saved ($sent interrupts)"
echo "PASS: exit status 0 and the settings saved after $sent interrupts"
