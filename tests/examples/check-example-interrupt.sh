#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one example client against the simulated MCU, with a settings root
# of its own, and ends it the way HOW says: INT, again and again (an
# impatient Ctrl-C), HUP likewise (the terminal closed), or "closed-output"
# (the reader of its standard output gone, as "| head" does, before its next
# line). It must still stop the driver in order, exit 0 and leave the
# settings saved.
#   check-example-interrupt.sh SIMULATOR EXAMPLE [HOW]
set -uo pipefail
sim=$1 example=$2 how=${3:-INT}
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
mkfifo "$dir/sim-in" "$dir/sim-out" "$dir/example-out"

# The simulator's console stays open, for the report that makes the example
# print once its output is closed.
"$sim" <"$dir/sim-in" >"$dir/sim-out" 2>/dev/null &
sim_pid=$!
exec {sim_in}>"$dir/sim-in"
exec {sim_out}<"$dir/sim-out"
IFS= read -r -t 10 line <&"$sim_out" || fail "the simulator did not report its line"

# The signals at their defaults, as a shell started from a terminal has them
# (also when this test was started with some of them ignored).
(
  trap - INT QUIT
  TAVIK_COM1="$line" TAVIK_ROOT="$dir/root" \
    exec env --default-signal=INT,QUIT,HUP,PIPE "$example"
) >"$dir/example-out" 2>/dev/null &
example_pid=$!
exec {example_out}<"$dir/example-out"
# The mirrored values printed after TAVIK_init: the driver runs.
for _ in 1 2 3; do
  IFS= read -r -t 10 _ <&"$example_out" || fail "the example printed no start-up lines"
done

sent=0
case "$how" in
  closed-output)
    # Nobody reads the output any more; a new PS name makes the example print.
    exec {example_out}<&-
    echo "send 02 00 06 43 4C 4F 53 45 44 20 20" >&"$sim_in"
    ;;
  *)
    while [ "$sent" -lt 100000 ] && kill -"$how" "$example_pid" 2>/dev/null; do sent=$((sent + 1)); done
    ;;
esac
wait "$example_pid"
status=$?
example_pid=""
[ "$status" -eq 0 ] || fail "$how: exit status $status after $sent signals"
[ -s "$dir/root/My Documents/ZEL.ini" ] || fail "$how: the settings were not saved ($sent signals)"
echo "PASS: $how: exit status 0 and the settings saved after $sent signals"
