#!/usr/bin/env bash
# The example exchange between a central program and a terminal on the message centre:
#   1. installs what is missing (scripts/install-deps.sh) and builds Release;
#   2. starts example_mc_central on a free loopback port in a temporary working directory;
#   3. runs example_mc_terminal against it (synchronous version-16 requests, replies and
#      round-trip times, then one message above 4 MiB in special-net mode);
#   4. ends the central by its pid.
# Exits non-zero when any step fails. Options: --no-install, --jobs N, --requests N.
source "$(dirname "$0")/example-common.sh"
example_setup example_mc_central example_mc_terminal -- "$@"

echo "== Central on port $port (working directory $work)"
example_start central "$bin/example_mc_central" "$port"

echo "== Terminal"
terminal_status=0
(cd "$work" && "$bin/example_mc_terminal" 127.0.0.1 "$port" "$requests") 2>&1 | example_quiet ||
  terminal_status=${PIPESTATUS[0]}

example_stop central
example_done terminal $terminal_status central
