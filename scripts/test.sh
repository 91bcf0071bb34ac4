#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test of the family, cheapest answer
# first:
#   1. Release build (libraries, tests, examples, and the benchmarks compiled but not run),
#      then all tests;
#   2. libFuzzer targets (clang), each run briefly over its corpus as a regression;
#   3. 32-bit ARM (armhf) cross build, all tests under qemu-user;
#   4. Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, all tests again;
#   5. Debug build with ThreadSanitizer of the tests labelled "tsan" only (and what they link);
#   6. Release and Debug installed into a temporary prefix, a consumer project built against them
#      (find_package and pkg-config), exported symbols checked, Debian packages built (amd64, armhf).
# Right after the dependencies are installed, every program the tests and scripts run is
# looked up (scripts/programs.txt); a missing one stops the run before anything is built.
# Options: --quick (Release tests only), --no-armhf, --no-install, --jobs N.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0
armhf=1
install=1
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --no-armhf) armhf=0 ;;
    --no-install) install=0 ;;
    --jobs) jobs=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ $install -eq 1 ]; then "$root/scripts/install-deps.sh"; fi
"$root/scripts/check-programs.sh"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The compiler's dependency file names the headers, so a cache miss costs no extra
# preprocessor run.
export CCACHE_DEPEND=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Each fuzz target replays its corpus, then mutates for the rest of its time (longer runs:
# ZU_FUZZ_SECONDS=600 scripts/test.sh).
fuzz_seconds=${ZU_FUZZ_SECONDS:-3}

status=0
# What failed, stage by stage, printed again at the very end so that the tail of a long log
# says it.
failed_summary=""
note_failure() {  # text
  failed_summary="${failed_summary}  $1"$'\n'
}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Most tests spend their time waiting (peers, time-outs, servers), so a stage runs several
# tests per core: four in the Release stage, two where each test burns more processor time
# (AddressSanitizer, emulation), never more than 16 at once. Under ThreadSanitizer two per
# core as well, but never more than 8 at once: 16 at once on eight cores failed timings there,
# while four at once on two cores hold.
run_ctest() {  # dir tests-per-core most-at-once [ctest args...]; a failing stage is remembered, the next stages still run
  local dir=$1 per_core=$2 most=$3; shift 3
  local parallel=$((jobs * per_core))
  [ $parallel -gt "$most" ] && parallel=$most
  [ $parallel -lt $jobs ] && parallel=$jobs
  # ctest starts the costliest tests first once it knows their times; a fresh build does not,
  # and its slowest tests then start last and stretch the stage. tests/ctest-costs.txt seeds the
  # times of the slow ones (scripts/update-test-costs.sh); ctest keeps its own figures afterwards.
  local costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -e "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$root/tests/ctest-costs.txt" "$costs"
  fi
  if ! ctest --test-dir "$dir" --output-on-failure -j "$parallel" --timeout 600 "$@"; then
    status=1
    local failed="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$failed" ]; then
      while IFS= read -r line; do note_failure "$dir: ${line#*:}"; done < "$failed"
    else
      note_failure "$dir: ctest failed"
    fi
  fi
}

echo "== Release build"
configure build/release -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"

echo "== Release tests"
run_ctest build/release 4 16

if [ $quick -eq 0 ]; then
  echo "== Fuzz targets (clang)"
  configure build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZU_BUILD_FUZZ=ON -DZU_BUILD_TESTS=OFF -DZU_BUILD_EXAMPLES=OFF
  cmake --build build/fuzz -j "$jobs"
  # Each target runs over a copy of its seeds for a bounded time, $jobs at a time; a crash
  # fails the run and its output is shown.
  fuzz_logs=$(mktemp -d)
  run_fuzzer() {  # fuzzer binary
    local name corpus work
    name=$(basename "$1")
    corpus="$root/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    if (cd "$work" && "$root/$1" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
          -print_final_stats=0 "$work" > "$fuzz_logs/$name.log" 2>&1); then
      echo "-- $name: $(grep -Eo 'Done [0-9]+ runs' "$fuzz_logs/$name.log" | tail -n 1)"
    else
      echo "-- $name FAILED:"; tail -n 40 "$fuzz_logs/$name.log"
      echo "$name" >> "$fuzz_logs/failed"
    fi
    rm -rf "$work"
  }
  for fuzzer in build/fuzz/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_fuzzer "$fuzzer" &
  done
  wait || true
  if [ -e "$fuzz_logs/failed" ]; then
    status=1
    while IFS= read -r line; do note_failure "fuzz: $line"; done < "$fuzz_logs/failed"
  fi
  rm -rf "$fuzz_logs"
fi

if [ $quick -eq 0 ] && [ $armhf -eq 1 ]; then
  echo "== 32-bit ARM build, tests under qemu-user"
  configure build/armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
    -DZU_BUILD_EXAMPLES=OFF
  cmake --build build/armhf -j "$jobs"
  run_ctest build/armhf 2 16
fi

if [ $quick -eq 0 ]; then
  echo "== Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, tests"
  configure build/asan -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=address,undefined
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build/asan 2 16

  echo "== Debug build with ThreadSanitizer, tests labelled tsan"
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=thread -DZU_BUILD_EXAMPLES=OFF
  cmake --build build/tsan -j "$jobs" --target zu_tsan_tests
  # Only the executables labelled tsan are built there; their folder's other programs show up
  # as placeholders that were never meant to run.
  TSAN_OPTIONS=second_deadlock_stack=1 run_ctest build/tsan 2 8 -L tsan -E '_NOT_BUILT$'

  echo "== Install: CMake package, pkg-config, Debian packages, exported symbols"
  configure build/debug -DCMAKE_BUILD_TYPE=Debug -DZU_BUILD_TESTS=OFF -DZU_BUILD_EXAMPLES=OFF
  cmake --build build/debug -j "$jobs"
  arm_dir=""
  [ $armhf -eq 1 ] && arm_dir=build/armhf
  if ! bash "$root/scripts/install-test.sh" build/release build/debug $arm_dir; then
    status=1
    note_failure "install-test"
  fi
fi

if [ $status -ne 0 ]; then
  echo "== Failed"
  printf '%s' "$failed_summary"
fi
exit $status
