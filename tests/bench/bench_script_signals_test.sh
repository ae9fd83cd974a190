#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/bench.sh stopped while a program runs: a Ctrl-C (SIGINT to the
# script's process group, as a terminal sends it) and a SIGTERM to the script
# alone must each end the running program and the process it forked (as the
# busy processes are), start no further program, and end the script. The
# bench programs, cmake and the package check are stand-ins here: each
# program records its pid and its child's, then sleeps.
#   bench_script_signals_test.sh REPOSITORY
set -euo pipefail
repo=$(cd "$1" && pwd)
work=$(mktemp -d)
left=()
cleanup() {
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/fake" "$work/build/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/fake/cmake"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/fake/dpkg-query"
for b in reassembly alloc rate cpu tick latency service_latency; do
  cat >"$work/build/bin/tavik_${b}_bench" <<'EOF'
#!/bin/sh
sleep 60 &
echo "$(basename "$0") $$ $!" >>"$BENCH_LOG"
exec sleep 60
EOF
done
chmod +x "$work"/fake/* "$work"/build/bin/*

alive() { # PID: running and not a zombie
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

failures=0
# case name | signal | whom: group (the terminal's Ctrl-C) or shell | exit code
for c in 'ctrl-c|INT|group|130' 'sigterm|TERM|shell|143'; do
  IFS='|' read -r name sig whom want <<<"$c"
  log=$work/$name.log
  : >"$log"
  # setsid: the script leads a process group of its own, as a job the
  # terminal runs in the foreground does; and it takes SIGINT as such a job
  # does (a job this shell starts in the background would ignore it).
  BENCH_LOG=$log TAVIK_BENCH_BUILD=$work/build PATH="$work/fake:$PATH" \
    setsid env --default-signal=INT bash "$repo/scripts/bench.sh" >"$work/$name.out" 2>&1 &
  shell=$!
  left+=("$shell")
  for _ in $(seq 200); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  if [ ! -s "$log" ]; then
    echo "$name: the first program did not start" >&2
    cat "$work/$name.out" >&2
    exit 1
  fi
  read -r _ program child <"$log"
  left+=("$program" "$child")
  if [ "$whom" = group ]; then kill "-$sig" -- "-$shell"; else kill "-$sig" "$shell"; fi
  for _ in $(seq 200); do
    alive "$shell" || break
    sleep 0.05
  done
  alive "$shell" && kill -KILL "$shell"
  rc=0
  wait "$shell" || rc=$?
  for _ in $(seq 100); do
    alive "$program" || alive "$child" || break
    sleep 0.05
  done
  if [ "$rc" != "$want" ]; then
    echo "$name: the script ended with $rc, not $want (137: still running after 10 s)" >&2
    failures=$((failures + 1))
  fi
  for pid in "$program" "$child"; do
    if alive "$pid"; then
      echo "$name: process $pid of the running program still runs" >&2
      failures=$((failures + 1))
    fi
  done
  started=$(wc -l <"$log")
  if [ "$started" != 1 ]; then
    echo "$name: $started programs started, not 1:" >&2
    cat "$log" >&2
    failures=$((failures + 1))
  fi
  while read -r _ p c; do
    kill -KILL "$p" "$c" 2>/dev/null || true
  done <"$log"
done
[ "$failures" = 0 ] && echo "1 passed, 0 failed"
exit "$failures"
