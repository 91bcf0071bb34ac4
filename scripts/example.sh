#!/usr/bin/env bash
# The example exchange between a device and a central program on this machine:
#   1. installs what is missing (scripts/install-deps.sh) and builds Release;
#   2. starts example_device in a temporary working directory whose config.xml opens a server
#      network on a free loopback port;
#   3. runs example_central against it (synchronous requests, replies and round-trip times);
#   4. ends the device by its pid.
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
cmake --build build/release -j "$jobs" --target example_device example_central
bin="$root/build/release/bin"

work=$(mktemp -d)
device_pid=""
cleanup() {
  if [ -n "$device_pid" ] && kill -0 "$device_pid" 2>/dev/null; then
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: the kernel's choice for a socket bound to port 0.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

cat > "$work/config.xml" <<XML
<?xml version="1.0" encoding="GBK"?>
<CONFIG>
  <CONN>
    <IS_SERVER>1</IS_SERVER>
    <IS_VIRTUAL>0</IS_VIRTUAL>
    <IP>127.0.0.1</IP>
    <PORT>$port</PORT>
    <DESC>example device</DESC>
    <ServType></ServType>
  </CONN>
</CONFIG>
XML

echo "== Device on 127.0.0.1:$port (working directory $work)"
(cd "$work" && exec "$bin/example_device") > "$work/device.log" 2>&1 &
device_pid=$!
for _ in $(seq 1 200); do
  if grep -q "device: ready" "$work/device.log" 2>/dev/null; then break; fi
  if ! kill -0 "$device_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! grep -q "device: ready" "$work/device.log" 2>/dev/null; then
  echo "example: the device did not start" >&2
  cat "$work/device.log" >&2 || true
  exit 1
fi

echo "== Central"
central_status=0
(cd "$work" && mkdir -p central && cd central && "$bin/example_central" 127.0.0.1 "$port" "$requests") ||
  central_status=$?

echo "== Ending the device (pid $device_pid)"
kill "$device_pid"
device_status=0
wait "$device_pid" || device_status=$?
device_pid=""
grep -v "^Create Thread\|^Select:\|^_SendingThreadPro" "$work/device.log" | sed 's/^/  /' || true

if [ $central_status -ne 0 ] || [ $device_status -ne 0 ]; then
  echo "example: failed (central $central_status, device $device_status)" >&2
  exit 1
fi
echo "example: done"
