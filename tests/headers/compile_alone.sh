#!/usr/bin/env bash
# Compiles each public header alone in a translation unit of its own, with the consumer's flags
# (those of the installed zu-*.pc files) and strict warnings. Prints every header that fails with
# its compiler messages.
# Usage: compile_alone.sh <c++ compiler> <standard: 11, 17, ...> <include dir>
set -uo pipefail
cxx=$1
std=$2
inc=$(cd "$3" && pwd)
export cxx std inc
check() {  # header, relative to the include dir
  local out
  if ! out=$(printf '#include <%s>\n' "$1" | "$cxx" -std=c++"$std" -x c++ -fsyntax-only \
      -Wall -Wextra -Werror -funsigned-char -D_FILE_OFFSET_BITS=64 -I"$inc" - 2>&1); then
    printf 'FAIL %s (C++%s)\n%s\n' "$1" "$std" "$out"
    return 1
  fi
}
export -f check
headers=$(cd "$inc" && find . -name '*.h' | sed 's|^\./||' | sort)
[ -n "$headers" ] || { echo "no headers under $inc"; exit 1; }
if xargs -P 3 -n 1 bash -c 'check "$0"' <<<"$headers"; then
  echo "$(wc -l <<<"$headers") headers compile alone in C++$std"
else
  exit 1
fi
