# Shared steps of the example scripts (sourced, not run): options, install, Release build, a
# temporary working directory, a free loopback port, and the server program started, awaited
# and ended by its pid.
#   example_setup TARGET... -- "$@"   options --no-install, --jobs N, --requests N; sets root,
#                                      bin, work, port, requests
#   example_start NAME COMMAND...     runs COMMAND in $work until it prints "NAME: ready"
#   example_stop NAME                 ends it, shows its output; sets server_status
#   example_done CLIENT STATUS NAME   the verdict
set -euo pipefail

example_quiet() { grep -v "^Create Thread\|^Select:\|^_SendingThreadPro" || true; }

example_setup() {
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local install=1 jobs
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
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cd "$root"
  if [ $install -eq 1 ]; then "$root/scripts/install-deps.sh"; fi
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  echo "== Release build"
  cmake -S "$root" -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$jobs" --target "${targets[@]}"
  bin="$root/build/release/bin"
  work=$(mktemp -d)
  server_pid=""
  trap example_cleanup EXIT
  # A port nobody listens on: the kernel's choice for a socket bound to port 0.
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
}

example_cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

example_start() {
  local name=$1
  shift
  (cd "$work" && exec "$@") > "$work/$name.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do
    if grep -q "$name: ready" "$work/$name.log" 2>/dev/null; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if ! grep -q "$name: ready" "$work/$name.log" 2>/dev/null; then
    echo "example: the $name did not start" >&2
    cat "$work/$name.log" >&2 || true
    exit 1
  fi
}

example_stop() {
  local name=$1
  echo "== Ending the $name (pid $server_pid)"
  kill "$server_pid"
  server_status=0
  wait "$server_pid" || server_status=$?
  server_pid=""
  example_quiet < "$work/$name.log" | sed 's/^/  /'
}

example_done() {
  if [ "$2" -ne 0 ] || [ "$server_status" -ne 0 ]; then
    echo "example: failed ($1 $2, $3 $server_status)" >&2
    exit 1
  fi
  echo "example: done"
}
