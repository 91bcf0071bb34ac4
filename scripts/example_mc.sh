#!/usr/bin/env bash
# The example exchange between a central program and a terminal on the message centre:
#   1. installs what is missing (scripts/install-deps.sh) and builds Release;
#   2. starts example_mc_central on a free loopback port in a temporary working directory;
#   3. runs example_mc_terminal against it (synchronous version-16 requests, replies and
#      round-trip times, then one message above 4 MiB in special-net mode);
#   4. ends the central by its pid.
# Exits non-zero when any step fails. Options: --no-install, --jobs N, --requests N.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

install=1
jobs=$(nproc)
requests=5
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --jobs) jobs=$2; shift ;;
    --requests) requests=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ $install -eq 1 ]; then "$root/scripts/install-deps.sh"; fi

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
echo "== Release build"
cmake -S "$root" -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target example_mc_central example_mc_terminal
bin="$root/build/release/bin"

work=$(mktemp -d)
central_pid=""
cleanup() {
  if [ -n "$central_pid" ] && kill -0 "$central_pid" 2>/dev/null; then
    kill "$central_pid" 2>/dev/null || true
    wait "$central_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: the kernel's choice for a socket bound to port 0.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

echo "== Central on port $port (working directory $work)"
(cd "$work" && exec "$bin/example_mc_central" "$port") > "$work/central.log" 2>&1 &
central_pid=$!
for _ in $(seq 1 200); do
  if grep -q "central: ready" "$work/central.log" 2>/dev/null; then break; fi
  if ! kill -0 "$central_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! grep -q "central: ready" "$work/central.log" 2>/dev/null; then
  echo "example: the central did not start" >&2
  cat "$work/central.log" >&2 || true
  exit 1
fi

echo "== Terminal"
terminal_status=0
(cd "$work" && "$bin/example_mc_terminal" 127.0.0.1 "$port" "$requests") 2>&1 |
  grep -v "^Create Thread\|^Select:\|^_SendingThreadPro" || terminal_status=${PIPESTATUS[0]}

echo "== Ending the central (pid $central_pid)"
kill "$central_pid"
central_status=0
wait "$central_pid" || central_status=$?
central_pid=""
grep -v "^Create Thread\|^Select:\|^_SendingThreadPro" "$work/central.log" | sed 's/^/  /' || true

if [ $terminal_status -ne 0 ] || [ $central_status -ne 0 ]; then
  echo "example: failed (terminal $terminal_status, central $central_status)" >&2
  exit 1
fi
echo "example: done"
