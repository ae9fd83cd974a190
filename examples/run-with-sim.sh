#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run-with-sim.sh - runs a tavik client against the simulated MCU.
#
#   run-with-sim.sh [--sim PATH] [--sim-arg ARG]... PROGRAM [ARG...]
#
# Starts tavik-mcu-sim on a pseudo-terminal (as "tavikctl --sim" does), points
# the driver's "COM1:" at it (TAVIK_COM1) and its settings root at a private
# temporary directory (TAVIK_ROOT), runs PROGRAM with its arguments, then
# stops the simulator and removes the root. Exits with PROGRAM's status.
# The simulator is --sim PATH, else $TAVIK_MCU_SIM, else the tavik-mcu-sim
# beside PROGRAM, else the one in PATH. Its console output goes to
# $TAVIK_SIM_LOG when set.
set -euo pipefail

sim="${TAVIK_MCU_SIM:-}"
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim="$2"; shift 2 ;;
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "usage: run-with-sim.sh [--sim PATH] [--sim-arg ARG]... PROGRAM [ARG...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: run-with-sim.sh [--sim PATH] [--sim-arg ARG]... PROGRAM [ARG...]" >&2; exit 2; }
if [ -z "$sim" ]; then
  beside="$(dirname "$(command -v "$1" || echo "$1")")/tavik-mcu-sim"
  if [ -x "$beside" ]; then sim="$beside"; else sim=tavik-mcu-sim; fi
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/tavik-example-XXXXXX")"
mkdir -p "$root/My Documents"
sim_pid=""
sim_in=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    # "quit" on its console, then the end of its input; a signal if it lingers.
    # (It may be gone already: a Ctrl-C reaches its process group too. So
    # SIGPIPE is ignored: a console that is closed fails the write instead
    # of ending this script before its clean-up.)
    trap '' PIPE
    if [ -n "$sim_in" ]; then
      { echo quit >&"$sim_in"; } 2>/dev/null || true
      { exec {sim_in}>&-; } 2>/dev/null || true
    fi
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
  rm -rf "$root"
}
trap stop_sim EXIT

# The simulator's first line of output is the end of the line the host opens.
coproc SIM { exec "$sim" "${sim_args[@]}" 2>"${TAVIK_SIM_LOG:-/dev/null}"; }
sim_pid=$SIM_PID
sim_in=${SIM[1]}
sim_out=${SIM[0]}
line=""
IFS= read -r -t 10 line <&"$sim_out" || true
if [ "${line:0:1}" != / ]; then
  echo "run-with-sim.sh: the simulator ($sim) did not report its line" >&2
  exit 1
fi
exec {sim_out}<&-

# The program runs in the background so that a signal sent to this script
# alone is passed on to it (the programs stop in order on SIGINT and SIGTERM).
# Without job control bash would start it with SIGINT and SIGQUIT ignored and
# its input on /dev/null: it gets both signals back and this script's input.
(
  trap - INT QUIT
  TAVIK_COM1="$line" TAVIK_ROOT="$root" exec "$@"
) <&0 &
program=$!
trap 'kill -INT "$program" 2>/dev/null || true' INT
trap 'kill -TERM "$program" 2>/dev/null || true' TERM
set +e
while :; do
  wait "$program"
  status=$?
  # A status above 128 may be the trapped signal interrupting the wait.
  kill -0 "$program" 2>/dev/null || break
done
set -e
exit $status
