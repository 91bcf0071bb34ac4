#!/usr/bin/env bash
# Installs the family as another project would use it and checks the result:
#   - Release and Debug installed into one temporary prefix; the consumer in tests/install built
#     with find_package(Zu) in both configurations and with one pkg-config compiler call, and run
#     against the installed libraries only;
#   - what the installed libraries export: nothing that the public headers do not declare, and no
#     unmangled name in two libraries (GetVersion aside);
#   - the Debian packages: amd64 built, unpacked into a throwaway root and the consumer built
#     against them; armhf (when build/armhf exists) built and inspected.
# Usage: install-test.sh <release build dir> <debug build dir> [<armhf build dir>]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=$(cd "$1" && pwd)
debug=$(cd "$2" && pwd)
armhf=${3:-}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$release" --prefix "$prefix" >/dev/null
cmake --install "$debug" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libtorvu.so.1 | head -n 1)")
[ -d "$libdir" ] || fail "no libtorvu.so.1 installed"
[ -z "$(find "$prefix" -name '*test*' -o -name '*bench*' -o -name '*fuzz*' -o -name 'example_*')" ] ||
  fail "test, benchmark or example files installed"
[ -d "$prefix/include/zu/os" ] && [ ! -d "$prefix/include/os" ] || fail "headers not under include/zu"

# The consumer runs with the installed libraries only: nothing of the build tree on its path.
run_consumer() {  # binary library-dir
  local out
  if ldd "$1" | grep -q "$root/build"; then fail "$1 resolves libraries in the build tree"; fi
  out=$(LD_LIBRARY_PATH="$2" "$1") || fail "$1 failed: $out"
  grep -q '^ok$' <<<"$out" || fail "$1 printed: $out"
  if LD_LIBRARY_PATH="$2" ldd "$1" | grep -E 'lib(torvu|mesca|skarn)' | grep -vq "$2"; then
    fail "$1 loads a family library from outside $2"
  fi
  echo "-- $(basename "$(dirname "$1")"): $(head -n 1 <<<"$out"), $(sed -n 2p <<<"$out")"
}

for config in Release Debug; do
  b=$work/consumer-$config
  cmake -S "$root/tests/install" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=$config \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$b" >/dev/null
  if [ $config = Debug ]; then
    ldd "$b/zu_consumer" | grep -q 'libmescad\.so\.1' || fail "Debug consumer does not use libmescad"
  else
    ldd "$b/zu_consumer" | grep -q 'libmesca\.so\.1' || fail "Release consumer does not use libmesca"
  fi
  run_consumer "$b/zu_consumer" "$libdir"
done

mkdir -p "$work/pc"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc/zu_consumer" "$root/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zu-mesca zu-skarn)
run_consumer "$work/pc/zu_consumer" "$libdir"

# Exports: every symbol of an installed library is declared by a public header (or belongs to
# the plug-in contract), and no unmangled name is exported by two libraries.
# libolvek exports its connection and record-set classes, which its contract names.
python3 "$root/scripts/check-exports.py" "$prefix/include/zu" "$libdir" OracleVdoConn OracleVdoSet

# Debian packages from the Release build.
(cd "$release" && cpack -G DEB -B "$work/deb" >/dev/null)
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected two amd64 packages, found: ${debs[*]}"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/debroot"
  echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Architecture) depends: $(dpkg-deb -f "$deb" Depends)"
done
dpkg-deb -f "$work"/deb/libzu1_*.deb Depends | grep -q libxml2 || fail "runtime package lacks its dependencies"
deblib=$(dirname "$(find "$work/debroot" -name libtorvu.so.1 | head -n 1)")
b=$work/consumer-deb
cmake -S "$root/tests/install" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/debroot/usr" >/dev/null
cmake --build "$b" >/dev/null
run_consumer "$b/zu_consumer" "$deblib"

if [ -n "$armhf" ] && [ -d "$armhf" ]; then
  armhf=$(cd "$armhf" && pwd)
  (cd "$armhf" && cpack -G DEB -B "$work/deb-armhf" >/dev/null)
  for deb in "$work"/deb-armhf/*.deb; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = armhf ] || fail "$deb is not armhf"
    if dpkg-deb --contents "$deb" | grep -Eq 'test|bench|fuzz|example_'; then
      fail "$deb holds files of the test tree"
    fi
  done
  rt=$(ls "$work"/deb-armhf/libzu1_*.deb)
  dpkg-deb -x "$rt" "$work/armroot"
  while read -r so; do
    file -L "$so" | grep -q 'ELF 32-bit LSB shared object, ARM' || fail "$so is not an ARM library"
  done < <(find "$work/armroot" -name '*.so*' -type f)
  # The computed dependencies name exactly the packages of the libraries that are needed.
  needed=$(find "$work/armroot" -name '*.so*' -type f -exec readelf -d {} \; |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  want=""
  for lib in $needed; do
    case "$lib" in libtorvu* | libpavlo* | libmesca* | librendu* | libskarn* | libini*) continue ;; esac
    path=$(ls /usr/lib/arm-linux-gnueabihf/"$lib" /lib/arm-linux-gnueabihf/"$lib" 2>/dev/null | head -n 1)
    [ -n "$path" ] || fail "armhf library $lib not found on this machine"
    pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1) ||
      pkg=$(dpkg -S "$path" | head -n 1 | cut -d: -f1)
    want="$want $pkg"
  done
  want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort -u | tr '\n' ' ')
  have=$(dpkg-deb -f "$rt" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g; /^$/d' | sort -u | tr '\n' ' ')
  [ "$want" = "$have" ] || fail "armhf Depends ($have) differs from the NEEDED libraries' packages ($want)"
  echo "-- $(basename "$rt"): armhf depends: $(dpkg-deb -f "$rt" Depends)"
fi
echo "install-test: passed"
