#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run-with-sim.sh as a terminal's shell runs it: in a process group of its
# own, its input given, then Ctrl-C (SIGINT to the whole group). The
# program must read the script's input and end by SIGINT as it would
# without the script (sleep keeps SIGINT's default action), the script
# exiting with the program's status.
#   check-run-with-sim.sh RUN_WITH_SIM SIMULATOR
set -uo pipefail
run_with_sim=$1 sim=$2
dir="$(mktemp -d)"
group=""
cleanup() {
  [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  exit 1
}
mkfifo "$dir/out"

# The signals at their defaults, as a terminal's shell starts a command
# (also when this test was started with them ignored).
env --default-signal=INT,QUIT setsid bash "$run_with_sim" --sim "$sim" \
  bash -c 'IFS= read -r line; echo "input [$line]"; exec sleep 30' <<<"typed line" >"$dir/out" &
group=$!
exec {out}<"$dir/out"
IFS= read -r -t 20 first <&"$out" || fail "the program printed nothing"
[ "$first" = "input [typed line]" ] || fail "the program read \"${first#input }\", not the script's input"

kill -INT -- "-$group"
wait "$group"
status=$?
# Nothing of the group runs on: the program and the simulator have ended.
! kill -0 -- "-$group" 2>/dev/null || fail "the program runs on after Ctrl-C"
group=""
[ "$status" -eq 130 ] || fail "exit status $status after Ctrl-C, not 130 (the program's end by SIGINT)"
echo "PASS: the program read the input and ended by Ctrl-C (exit status 130)"
