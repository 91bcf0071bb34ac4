#!/usr/bin/env bash
# Writes tests/ctest-costs.txt from the times a build's last test run recorded: the tests that
# took a second or more, slowest first, in ctest's cost-data form. Usage:
#   scripts/update-test-costs.sh [build dir]     (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/release}
data="$dir/Testing/Temporary/CTestCostData.txt"
[ -r "$data" ] || { echo "no test times in $dir; run its tests first" >&2; exit 1; }
{
  awk '/^---$/{exit} NF==3 && $3 >= 1 {printf "%s 1 %.1f\n", $1, $3}' "$data" | sort -k3,3 -rn
  echo "---"
} > "$root/tests/ctest-costs.txt"
echo "$(($(wc -l < "$root/tests/ctest-costs.txt") - 1)) tests written to tests/ctest-costs.txt"
