#!/usr/bin/env bash
# The example exchange between a device and a central program on this machine:
#   1. installs what is missing (scripts/install-deps.sh) and builds Release;
#   2. starts example_device in a temporary working directory whose config.xml opens a server
#      network on a free loopback port;
#   3. runs example_central against it (synchronous requests, replies and round-trip times);
#   4. ends the device by its pid.
# Exits non-zero when any step fails. Options: --no-install, --jobs N, --requests N.
source "$(dirname "$0")/example-common.sh"
example_setup example_device example_central -- "$@"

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
example_start device "$bin/example_device"

echo "== Central"
central_status=0
(cd "$work" && mkdir -p central && cd central && "$bin/example_central" 127.0.0.1 "$port" "$requests") ||
  central_status=$?

example_stop device
example_done central $central_status device
