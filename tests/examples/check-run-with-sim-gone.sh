#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run-with-sim.sh with a simulator whose console is already closed when the
# program ends (as one that is exiting, after a Ctrl-C or the line's close),
# and with one that takes "quit" on its console: either way the script must
# exit with the program's status, stop the simulator and remove its
# settings root.
#   check-run-with-sim-gone.sh RUN_WITH_SIM
set -uo pipefail
run_with_sim=$1
dir="$(mktemp -d)"
cleanup() {
  for pid_file in "$dir"/*.pid; do
    [ ! -s "$pid_file" ] || kill "$(cat "$pid_file")" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  exit 1
}
mkdir "$dir/tmp"
# It reports a line, closes its console and runs until it is stopped.
cat >"$dir/gone-sim" <<'SIM'
#!/usr/bin/env bash
echo $$ >"$0.pid"
echo /dev/null
exec 0<&-
trap 'exit 0' TERM
while :; do sleep 1; done
SIM
# It reports a line and ends at "quit" on its console.
cat >"$dir/console-sim" <<'SIM'
#!/usr/bin/env bash
echo $$ >"$0.pid"
echo /dev/null
while IFS= read -r command; do
  [ "$command" != quit ] || { touch "$0.quit"; exit 0; }
done
SIM
chmod +x "$dir/gone-sim" "$dir/console-sim"

for sim in gone-sim console-sim; do
  TMPDIR="$dir/tmp" bash "$run_with_sim" --sim "$dir/$sim" bash -c 'exit 3' >/dev/null 2>&1
  status=$?
  [ "$status" -eq 3 ] || fail "$sim: exit status $status, not the program's 3"
  leftover="$(ls -A "$dir/tmp")"
  [ -z "$leftover" ] || fail "$sim: the settings root was left behind: $leftover"
done
[ -e "$dir/console-sim.quit" ] || fail "console-sim: \"quit\" did not reach the simulator's console"
echo "PASS: exit status 3, no settings root left, \"quit\" on a console that is open"
