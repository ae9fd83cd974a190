#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Long fuzzing runs: builds the libFuzzer targets (the asan preset), runs all
# of them at once for MINUTES (default 15) with several workers each, merges
# what they found into a corpus folder outside the tree, and prints each
# target's runs, coverage and findings. Exits non-zero when any target found
# something (its inputs are kept beside the corpus).
#   scripts/fuzz.sh [MINUTES]
#   TAVIK_FUZZ_WORKERS=4           workers (and jobs) per target
#   TAVIK_FUZZ_DIR=dir             corpus and findings (default ~/.cache/tavik-fuzz)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps clang libclang-rt-14-dev

minutes=${1:-15}
workers=${TAVIK_FUZZ_WORKERS:-4}
out=${TAVIK_FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik-fuzz}
seconds=$((minutes * 60))
targets=(settings api receiver sim_link sim_input wire_trace sim_to_driver tavikctl)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target "${targets[@]/#/tavik_fuzz_}" >/dev/null
bin=build-asan/bin

run=$out/run-$(date -u +%Y%m%dT%H%M%SZ)
echo "# tavik fuzzing: ${minutes} min, ${workers} workers per target, $(nproc) cores; in $run"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$run/$t/new" "$run/$t/findings"
  (
    cd "$run/$t"
    # Each worker's log is fuzz-N.log in this folder; new inputs go to new/.
    TAVIK_ROOT="$run/$t/root" ASAN_OPTIONS=detect_leaks=1 \
      "$OLDPWD/$bin/tavik_fuzz_$t" -jobs="$workers" -workers="$workers" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$run/$t/findings/" new "$out/corpus/$t" "$OLDPWD/fuzz/corpus/$t" \
      >"$run/$t/driver.log" 2>&1 || true
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
printf '%-14s %12s %10s %8s %9s\n' target runs runs/s cov findings
for t in "${targets[@]}"; do
  runs=$(cat "$run/$t"/fuzz-*.log 2>/dev/null | awk '/^stat::number_of_executed_units:/ {s += $NF} END {print s + 0}')
  # Keep only what adds coverage to the long-lived corpus.
  "$bin/tavik_fuzz_$t" -merge=1 "$out/corpus/$t" "$run/$t/new" >"$run/$t/merge.log" 2>&1 || true
  cov=$(TAVIK_ROOT="$run/$t/root" "$bin/tavik_fuzz_$t" -runs=0 "$out/corpus/$t" "fuzz/corpus/$t" 2>&1 |
    awk '/INITED/ { for (i = 1; i <= NF; i++) if ($i == "cov:") print $(i + 1) }' | tail -n 1)
  findings=$(find "$run/$t/findings" -type f | wc -l)
  printf '%-14s %12s %10s %8s %9s\n' "$t" "$runs" "$((runs / seconds))" "${cov:-?}" "$findings"
  if [ "$findings" -gt 0 ]; then
    status=1
    find "$run/$t/findings" -type f | sed 's/^/  finding: /'
  fi
done
exit $status
