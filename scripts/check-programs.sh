#!/usr/bin/env bash
# Resolves every program of scripts/programs.txt and stops with the names it cannot find, so
# that a missing tool fails the test command at once instead of failing or skipping tests
# later. Also checks that each program's package is one scripts/install-deps.sh installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Tests start some of these as root from the system folders.
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
declare -A listed
while read -r pkg _; do listed[$pkg]=1; done < <(grep -vE '^\s*(#|$)' "$here/deps.txt")
missing=()
unlisted=()
while read -r program package; do
  case "$program" in ''|'#'*) continue ;; esac
  found=""
  if [[ "$program" == /* ]]; then
    for path in $program; do [ -x "$path" ] && found=$path; done
  else
    found=$(command -v "$program" || true)
  fi
  [ -n "$found" ] || missing+=("$program ($package)")
  [ -n "${listed[$package]:-}" ] || unlisted+=("$program ($package)")
done < "$here/programs.txt"
status=0
if [ ${#unlisted[@]} -gt 0 ]; then
  echo "check-programs: packages not in scripts/deps.txt: ${unlisted[*]}" >&2
  status=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-programs: missing programs: ${missing[*]}" >&2
  status=1
fi
[ $status -eq 0 ] && echo "check-programs: all $(grep -cvE '^\s*(#|$)' "$here/programs.txt") programs found"
exit $status
