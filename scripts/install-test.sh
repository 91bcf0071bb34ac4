#!/usr/bin/env bash
# Installs the family as another project would use it and checks the result:
#   - Release and Debug installed into one temporary prefix; the consumer in tests/install built
#     with find_package(Zu) in both configurations and with one pkg-config compiler call, and run
#     against the installed libraries only;
#   - what the installed libraries export: nothing that the public headers do not declare, and no
#     unmangled name in two libraries (GetVersion aside);
#   - the Debian packages: amd64 built, unpacked into a throwaway root and the consumer built
#     against them; armhf (when build/armhf exists) built and inspected. For both: the runtime
#     package is "Multi-Arch: same" and has a shlibs file naming it for each of its SONAMEs
#     (dpkg-shlibdeps of a consumer's package then asks for libzu1), both packages have a
#     copyright file and a description with a body, and the -dev package holds the example
#     sources and the commented sample config.xml under usr/share/doc/libzu-dev/examples;
#   - a consumer built as the README says (pkg-config and -Wl,-rpath,<prefix's library folder>)
#     starts from a prefix that is not on the loader's path without LD_LIBRARY_PATH, and loads
#     the database backend from that folder: every installed and packaged library and plug-in
#     carries RUNPATH $ORIGIN and nothing else. On armhf too (under qemu-arm) when the build
#     exists.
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
# The example sources are documentation (share/doc); built examples must not be installed.
[ -z "$(find "$prefix" -path "$prefix/share/doc" -prune -o \( -name '*test*' -o -name '*bench*' \
  -o -name '*fuzz*' -o -name 'example_*' \) -print)" ] ||
  fail "test, benchmark or example files installed"
[ -d "$prefix/include/zu/os" ] && [ ! -d "$prefix/include/os" ] || fail "headers not under include/zu"

# Every library and plug-in below a folder finds the others beside it, and nothing else:
# RUNPATH $ORIGIN (a program's own RUNPATH does not serve the libraries it loads), no RPATH.
check_runpath() {  # folder
  local so n=0 dyn
  while read -r so; do
    dyn=$(readelf -d "$so")
    grep -q '(RUNPATH).*\[\$ORIGIN\]$' <<<"$dyn" || fail "$so lacks RUNPATH \$ORIGIN: $(grep PATH <<<"$dyn")"
    if grep -q '(RPATH)' <<<"$dyn"; then fail "$so carries an RPATH"; fi
    n=$((n + 1))
  done < <(find "$1" -name 'lib*.so*' -type f)
  [ $n -ge 7 ] || fail "only $n libraries below $1"
}
check_runpath "$libdir"

# A consumer's output: the version, the message, the backend's file, "ok".
check_output() {  # binary output library-dir
  grep -q '^ok$' <<<"$2" || fail "$1 printed: $2"
  grep -Eq "^backend $3/libpesgard?\.so$" <<<"$2" || fail "$1 did not load the backend from $3: $2"
  echo "-- $(basename "$(dirname "$1")"): $(head -n 1 <<<"$2"), $(sed -n 2p <<<"$2"), $(grep '^backend' <<<"$2")"
}

# The consumer runs with the installed libraries only: nothing of the build tree on its path.
# (Outputs are read whole before grep looks at them: with pipefail, a "cmd | grep -q" fails
# when grep stops reading before cmd has written everything.)
run_consumer() {  # binary library-dir
  local out
  if grep -q "$root/build" <<<"$(ldd "$1")"; then fail "$1 resolves libraries in the build tree"; fi
  out=$(LD_LIBRARY_PATH="$2" "$1") || fail "$1 failed: $out"
  if grep -E 'lib(torvu|mesca|skarn)' <<<"$(LD_LIBRARY_PATH="$2" ldd "$1")" | grep -vq "$2"; then
    fail "$1 loads a family library from outside $2"
  fi
  check_output "$1" "$out" "$2"
}

# A consumer that finds the libraries through its own RUNPATH only.
run_alone() {  # library-dir command...
  local dir=$1 out
  shift
  out=$(env -u LD_LIBRARY_PATH "$@" 2>&1) || fail "$* failed ($?) without LD_LIBRARY_PATH: $out"
  check_output "${@: -1}" "$out" "$dir"
}

for config in Release Debug; do
  b=$work/consumer-$config
  cmake -S "$root/tests/install" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=$config \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$b" >/dev/null
  if [ $config = Debug ]; then
    grep -q 'libmescad\.so\.1' <<<"$(ldd "$b/zu_consumer")" || fail "Debug consumer does not use libmescad"
  else
    grep -q 'libmesca\.so\.1' <<<"$(ldd "$b/zu_consumer")" || fail "Release consumer does not use libmesca"
  fi
  run_consumer "$b/zu_consumer" "$libdir"
  # CMake links an imported library with its folder in the program's RUNPATH.
  run_alone "$libdir" "$b/zu_consumer"
done

mkdir -p "$work/pc"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc/zu_consumer" "$root/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zu-mesca zu-skarn)
run_consumer "$work/pc/zu_consumer" "$libdir"

# The README's way for a prefix that is not the system's: pkg-config and the program's own rpath.
# Without the rpath the program does not start: the prefix is not on the loader's path.
if env -u LD_LIBRARY_PATH "$work/pc/zu_consumer" >/dev/null 2>&1; then
  fail "the prefix $prefix is on the loader's path: the rpath check below would prove nothing"
fi
mkdir -p "$work/readme"
# shellcheck disable=SC2046
(cd "$work/readme" && g++ -std=c++17 "$root/tests/install/consumer.cpp" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zu-mesca zu-skarn) \
    -Wl,-rpath,"$libdir" -o my_central) || fail "the README's pkg-config and rpath build failed"
run_alone "$libdir" "$work/readme/my_central"

# Exports: every symbol of an installed library is declared by a public header (or belongs to
# the plug-in contract), and no unmangled name is exported by two libraries.
# libolvek exports its connection and record-set classes, which its contract names, and the
# backends export the type of their record sets' common base (CVdoSetBase) with them.
python3 "$root/scripts/check-exports.py" "$prefix/include/zu" "$libdir" OracleVdoConn OracleVdoSet \
  CVdoSetBase

# Debian packages from the Release build.
(cd "$release" && cpack -G DEB -B "$work/deb" >/dev/null)
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected two amd64 packages, found: ${debs[*]}"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/debroot"
  echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Architecture) depends: $(dpkg-deb -f "$deb" Depends)"
done
check_runpath "$work/debroot/usr/lib"
grep -q libxml2 <<<"$(dpkg-deb -f "$work"/deb/libzu1_*.deb Depends)" || fail "runtime package lacks its dependencies"

# The points Debian users expect of the packages in a folder (see the head of this file).
check_package_points() {  # folder with libzu1_*.deb and libzu-dev_*.deb
  local rt dev deb pkg desc tree so soname want shlibs f
  rt=$(ls "$1"/libzu1_*.deb)
  dev=$(ls "$1"/libzu-dev_*.deb)
  [ "$(dpkg-deb -f "$rt" Multi-Arch)" = same ] || fail "$rt is not Multi-Arch: same"
  for deb in "$rt" "$dev"; do
    pkg=$(dpkg-deb -f "$deb" Package)
    grep -Eq " \./usr/share/doc/$pkg/copyright$" <<<"$(dpkg-deb --contents "$deb")" ||
      fail "$deb has no usr/share/doc/$pkg/copyright"
    desc=$(dpkg-deb -f "$deb" Description)
    [ "$(wc -l <<<"$desc")" -ge 3 ] || fail "$deb has no description beyond its synopsis: $desc"
  done
  # shlibs: one line "<name> <major> libzu1 (>= <version>)" per SONAME the package holds.
  tree=$(mktemp -d -p "$work")
  dpkg-deb -R "$rt" "$tree"
  shlibs=$(cat "$tree/DEBIAN/shlibs" 2>/dev/null) || fail "$rt has no shlibs file"
  want=0
  while read -r so; do
    soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ -n "$soname" ] || continue  # plug-ins are loaded by file name, not linked
    want=$((want + 1))
    grep -qx "${soname%.so.*} ${soname##*.so.} libzu1 (>= $(dpkg-deb -f "$rt" Version))" <<<"$shlibs" ||
      fail "$rt's shlibs lacks $soname: $shlibs"
  done < <(find "$tree" -name '*.so*' -type f)
  [ $want -ge 5 ] && [ "$(wc -l <<<"$shlibs")" -eq $want ] || fail "$rt's shlibs: $shlibs"
  # The examples as the sources have them, and the sample config.xml well-formed and commented.
  rm -rf "$tree" && mkdir -p "$tree" && dpkg-deb -x "$dev" "$tree"
  for f in "$root"/examples/*.cpp "$root"/examples/config.xml; do
    cmp -s "$f" "$tree/usr/share/doc/libzu-dev/examples/$(basename "$f")" ||
      fail "$dev lacks usr/share/doc/libzu-dev/examples/$(basename "$f")"
  done
  xmllint --noout "$tree/usr/share/doc/libzu-dev/examples/config.xml" || fail "sample config.xml does not parse"
  grep -q '<!--' "$tree/usr/share/doc/libzu-dev/examples/config.xml" || fail "sample config.xml has no comments"
  rm -rf "$tree"
}
check_package_points "$work/deb"
deblib=$(dirname "$(find "$work/debroot" -name libtorvu.so.1 | head -n 1)")
b=$work/consumer-deb
cmake -S "$root/tests/install" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/debroot/usr" >/dev/null
cmake --build "$b" >/dev/null
run_consumer "$b/zu_consumer" "$deblib"

# A consumer's own package: dpkg-shlibdeps finds the family's libraries in the runtime package
# (as a build with libzu1 installed would) and asks for libzu1 through its shlibs file.
pk=$work/consumer-pkg
mkdir -p "$pk/debian/zu-consumer/usr/bin" "$pk/debian/zu-consumer/DEBIAN"
cp "$work/pc/zu_consumer" "$pk/debian/zu-consumer/usr/bin/"  # no RUNPATH: only the package's libraries
printf 'Source: zu-consumer\n\nPackage: zu-consumer\nArchitecture: any\n' >"$pk/debian/control"
dpkg-deb -R "$(ls "$work"/deb/libzu1_*.deb)" "$pk/debian/libzu1"
deps=$(cd "$pk" && dpkg-shlibdeps -O -Sdebian/libzu1 debian/zu-consumer/usr/bin/zu_consumer 2>&1) ||
  fail "dpkg-shlibdeps of a consumer failed: $deps"
version=$(sed -n 's/^Version: //p' "$pk/debian/libzu1/DEBIAN/control")
grep -q "libzu1 (>= $version)" <<<"$deps" || fail "a consumer's dependencies lack libzu1 (>= $version): $deps"
echo "-- consumer package: $deps"

if [ -n "$armhf" ] && [ -d "$armhf" ]; then
  armhf=$(cd "$armhf" && pwd)
  (cd "$armhf" && cpack -G DEB -B "$work/deb-armhf" >/dev/null)
  for deb in "$work"/deb-armhf/*.deb; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = armhf ] || fail "$deb is not armhf"
    if grep -v ' \./usr/share/doc/' <<<"$(dpkg-deb --contents "$deb")" | grep -Eq 'test|bench|fuzz|example_'; then
      fail "$deb holds files of the test tree"
    fi
  done
  check_package_points "$work/deb-armhf"
  rt=$(ls "$work"/deb-armhf/libzu1_*.deb)
  dpkg-deb -x "$rt" "$work/armroot"
  check_runpath "$work/armroot/usr/lib"
  while read -r so; do
    grep -q 'ELF 32-bit LSB shared object, ARM' <<<"$(file -L "$so")" || fail "$so is not an ARM library"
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

  # The README's consumer on the device: cross-built against an armhf prefix with pkg-config and
  # its own rpath, run under qemu-arm with the cross sysroot and no library path.
  armprefix=$work/armprefix
  cmake --install "$armhf" --prefix "$armprefix" >/dev/null
  armlib=$(dirname "$(find "$armprefix" -name libtorvu.so.1 | head -n 1)")
  [ -d "$armlib" ] || fail "no armhf libtorvu.so.1 installed"
  check_runpath "$armlib"
  mkdir -p "$work/arm"
  # shellcheck disable=SC2046
  arm-linux-gnueabihf-g++ -std=c++17 "$root/tests/install/consumer.cpp" \
    $(PKG_CONFIG_LIBDIR="$armlib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs zu-mesca zu-skarn) \
    -Wl,-rpath,"$armlib" -o "$work/arm/my_device" || fail "the armhf consumer does not build"
  run_alone "$armlib" qemu-arm -L /usr/arm-linux-gnueabihf "$work/arm/my_device"
fi
echo "install-test: passed"
