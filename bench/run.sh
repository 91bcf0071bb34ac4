#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints each result as a ratio to its baseline.
# A benchmark named "X/ours..." is compared with "X/base..." of the same program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_BENCH=ON \
  -DZU_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)"
# A benchmark program that fails is reported with its output and fails the run; the others
# still run.
status=0
for b in "$root"/build/bench/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  # The results go to a file of their own: libraries print start-up texts on stdout.
  out=$(mktemp)
  log=$(mktemp)
  if ! "$b" --benchmark_out="$out" --benchmark_out_format=json \
      ${ZU_BENCH_FILTER:+--benchmark_filter=$ZU_BENCH_FILTER} >"$log" 2>&1; then
    echo "-- $(basename "$b") FAILED:"
    tail -n 20 "$log"
    status=1
  fi
  [ -s "$out" ] && python3 "$root/bench/ratio.py" < "$out"
  rm -f "$out" "$log"
done
exit $status
