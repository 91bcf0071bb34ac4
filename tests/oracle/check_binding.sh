#!/usr/bin/env bash
# check_binding.sh <libolvek>: the backend binds every symbol at load time, leaves only client
# calls (OCI...) undefined besides versioned system symbols, and names no client library.
set -euo pipefail
lib=$1
fail=0
if ! readelf -d "$lib" | grep -q 'FLAGS.*NOW'; then
  echo "not bound at load time (-z now missing)"; fail=1
fi
if readelf -d "$lib" | grep NEEDED | grep -qi 'ociclient\|clntsh'; then
  echo "a DT_NEEDED entry names the client library"; fail=1
fi
# Undefined symbols without a version are resolved from the process: client calls only.
others=$(nm -uD "$lib" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | grep -v '^OCI' || true)
if [ -n "$others" ]; then
  echo "undefined symbols that are no client calls:"; echo "$others"; fail=1
fi
count=$(nm -uD "$lib" | awk '$1 == "U" && $2 ~ /^OCI/' | wc -l)
[ "$count" -gt 0 ] || { echo "no client calls undefined"; fail=1; }
exit $fail
