#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The installed tree and the Debian packages, from the default build (built
# here when scripts/test.sh has not built it already):
#   - installs to a temporary prefix; the SONAMEs and symbol versions of both
#     libraries; the installed programs find the installed libraries;
#   - builds the C consumer (tests/install/consumer) through pkg-config and
#     through find_package(tavik CONFIG), and runs each against the
#     installed simulator: it starts the driver, sets the volume and waits
#     for UWM_AUD_VOL; a request for an incompatible version fails;
#   - builds the packages with cpack -G DEB, checks them with lintian (no
#     error) and their dependencies against this machine, unpacks them into
#     a scratch root and builds and runs the consumer once more against it.
#   scripts/test-install.sh [BUILD-DIR]    (default: build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/deps.sh
tavik_install_deps pkg-config dpkg-dev lintian file binutils dbus

src=$PWD
build=${1:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset default >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-install.XXXXXX")
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-install: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "deps.sh's packages bring the programs the default build requires"
# On a fresh machine: the essential packages, and deps.sh's own list (the
# one it names when nothing is installed) with what that pulls in through
# Depends and Pre-Depends (read from dpkg's database: the list is installed
# by now). Each program the configure of the default build requires comes
# from one of them.
deps_base=$({ bash -c '. scripts/deps.sh; dpkg-query() { return 1; }; id() { echo 1000; }; tavik_install_deps' || true; } 2>&1 >/dev/null |
  sed -n 's/^Missing packages: \(.*\) (run as root.*/\1/p')
[ -n "$deps_base" ] || fail "deps.sh named no packages"
deps_closure=$(dpkg-query -W -f='${Package}\t${Essential}\t${Provides}\t${Depends}, ${Pre-Depends}\n' |
  awk -F'\t' -v base="$deps_base" '
    function names(s, out,   n, a, i, x) {
      gsub(/\([^)]*\)/, "", s); gsub(/\|/, ",", s)
      n = split(s, a, ",")
      for (i = 1; i <= n; i++) { x = a[i]; gsub(/[ \t]/, "", x); sub(/:.*/, "", x); if (x != "") out[x] = 1 }
    }
    { if ($2 == "yes") want[$1] = 1
      deps[$1] = deps[$1] ", " $4
      split("", p); names($3, p); for (v in p) prov[v] = prov[v] " " $1 }
    END {
      n = split(base, b, " "); for (i = 1; i <= n; i++) { x = b[i]; sub(/:.*/, "", x); want[x] = 1 }
      do {
        changed = 0
        for (pk in want) {
          if (pk in done) continue
          done[pk] = 1; changed = 1
          split("", d); names(deps[pk], d)
          m = split(prov[pk], pp, " "); for (j = 1; j <= m; j++) d[pp[j]] = 1
          for (x in d) want[x] = 1
        }
      } while (changed)
      for (pk in want) print pk
    }')
for prog in cmake ninja cc c++ pkg-config scdoc gzip python3; do
  path=$(realpath "/usr/bin/$prog") || fail "/usr/bin/$prog is missing"
  owner=$({ dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || true; } | head -1 | sed 's/: .*//; s/:.*//')
  [ -n "$owner" ] || fail "no package holds $path"
  grep -qx "$owner" <<<"$deps_closure" || fail "deps.sh does not bring $prog ($path, package $owner)"
done
echo "deps.sh: $deps_base"

step "install to a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$prefix"/lib*/pkgconfig/tavik.pc 2>/dev/null || true)
[ -n "$libdir" ] || libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -1 | xargs dirname)
for f in include/tavik/tavik.h include/tavik/tavik_platform.h include/tavik/tavik_notifications.h include/tavik/TAVIK.def \
         "$libdir/cmake/tavik/tavikConfig.cmake" "$libdir/cmake/tavik/tavikConfigVersion.cmake" \
         "$libdir/pkgconfig/tavik.pc" "$libdir/pkgconfig/tavik-platform.pc" \
         bin/tavikctl bin/tavik-mcu-sim; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for h in include/*.h; do
  [ -e "$prefix/include/tavik/$(basename "$h")" ] || fail "public header not installed: $h"
done

step "SONAMEs and symbol versions"
lib=$prefix/$libdir
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$lib/libtavik.so")" = libtavik.so.0 ] || fail "libtavik SONAME: $(soname "$lib/libtavik.so")"
[ "$(soname "$lib/libtavik_platform.so")" = libtavik_platform.so.0 ] || fail "libtavik_platform SONAME"
grep -q 'NEEDED.*\[libtavik_platform.so.0\]' <<<"$(readelf -d "$lib/libtavik.so")" || fail "libtavik does not need libtavik_platform.so.0"
# objdump -T: "address flags section size version name" for each dynamic
# symbol; the defined ones (not *UND*) are the exports.
exports() { objdump -T "$1" | awk '$0 ~ /^[0-9a-f]+ / && $0 !~ /\*UND\*/ && $NF != $(NF-1) { print $(NF-1), $NF }'; }
def_names=$(awk '$1 !~ /^(LIBRARY|EXPORTS|;)/ && $2 ~ /^@[0-9]+$/ { print $1 }' include/TAVIK.def | sort)
tavik_exports=$(exports "$lib/libtavik.so" | grep -v '^TAVIK_0 TAVIK_0$' || true)
[ "$(echo "$tavik_exports" | awk '$1 != "TAVIK_0"' | wc -l)" = 0 ] ||
  fail "libtavik exports without version TAVIK_0: $(echo "$tavik_exports" | awk '$1 != "TAVIK_0"' | head -5)"
[ "$(echo "$tavik_exports" | awk '{ print $2 }' | sort)" = "$def_names" ] || fail "libtavik's exports differ from TAVIK.def"
echo "libtavik.so.0: $(echo "$def_names" | wc -l) exports, each TAVIK_0"
platform_exports=$(exports "$lib/libtavik_platform.so" | grep -v '^\(TAVIK_PLATFORM_0\|TAVIK_PLATFORM_PRIVATE\) \1$' || true)
bad=$(echo "$platform_exports" | awk '($1 == "TAVIK_PLATFORM_0") != ($2 ~ /^tavik_/) || ($1 != "TAVIK_PLATFORM_0" && ($1 != "TAVIK_PLATFORM_PRIVATE" || $2 !~ /^_Z(N|NK|TVN|TIN|TSN)5tavik8platform/))')
[ -z "$bad" ] || fail "libtavik_platform exports out of place: $bad"
echo "libtavik_platform.so.0: $(echo "$platform_exports" | grep -c '^TAVIK_PLATFORM_0 ') C functions TAVIK_PLATFORM_0, $(echo "$platform_exports" | grep -c '^TAVIK_PLATFORM_PRIVATE ') C++ symbols TAVIK_PLATFORM_PRIVATE"

step "installed programs find the installed libraries"
programs=(bin/tavikctl bin/tavik-mcu-sim)
# The service, when the build has it (sdbus-c++ found): its unit names the
# installed program.
if [ -x "$build/bin/tavikd" ]; then
  programs+=(sbin/tavikd)
  grep -qx "ExecStart=$prefix/sbin/tavikd" "$prefix/lib/systemd/system/tavikd.service" ||
    fail "tavikd.service does not start $prefix/sbin/tavikd"
  env -u LD_LIBRARY_PATH "$prefix/sbin/tavikd" --help >/dev/null || fail "installed tavikd --help failed"
  # Under DevicePolicy=closed the service opens only the devices a
  # DeviceAllow= line admits for reading and writing: by its path, or by
  # char-GLOB matched against the driver's name in /proc/devices. The lines
  # the unit must admit: the default line and both kinds of USB adapter.
  unit_allows() {
    local node=$1 driver=$2 pattern access
    while read -r pattern access; do
      [[ $access == *r* && $access == *w* ]] || continue
      # shellcheck disable=SC2053  # the glob of char-GLOB is meant as a pattern
      [[ $pattern == "$node" || ($pattern == char-* && $driver == ${pattern#char-}) ]] && return 0
    done < <(sed -n 's/^DeviceAllow=//p' "$prefix/lib/systemd/system/tavikd.service")
    return 1
  }
  while read -r node driver; do
    unit_allows "$node" "$driver" || fail "tavikd.service does not let the service open $node ($driver)"
  done <<'EOF'
/dev/ttyS0 ttyS
/dev/ttyUSB0 ttyUSB
/dev/ttyACM0 ttyACM
EOF
fi
for p in "${programs[@]}"; do
  [ -x "$prefix/$p" ] || fail "not installed: $p"
  ldd "$prefix/$p" | grep 'libtavik' | grep -v "=> $prefix/" && fail "$p loads a library from outside $prefix"
done
grep -q "libtavik.so.0 => $prefix/" <<<"$(ldd "$prefix/bin/tavikctl")" || fail "tavikctl does not load libtavik from $prefix"
out=$(env -u LD_LIBRARY_PATH TAVIK_ROOT="$work/root-tavikctl" "$prefix/bin/tavikctl" --sim volume 23) ||
  fail "installed tavikctl --sim volume 23 failed"
[ "$out" = "volume 23" ] || fail "installed tavikctl --sim volume 23 printed: $out"

# Starts SIM-PROGRAM in the background; its line's path in $sim_line.
start_sim() {
  local fifo=$work/sim.out
  rm -f "$fifo" && mkfifo "$fifo"
  "$1" --boot-delay=10 --no-rds <&- >"$fifo" 2>"$work/sim.log" &
  sim_pid=$!
  read -r -t 10 sim_line <"$fifo" || fail "the simulator $1 did not report its line"
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
# run_consumer PROGRAM SIM-PROGRAM VOLUME [ENV...]
run_consumer() {
  local program=$1 sim=$2 volume=$3
  shift 3
  start_sim "$sim"
  mkdir -p "$work/root"
  local out
  out=$(env "$@" "$program" "$sim_line" "$work/root" "$volume") || { stop_sim; fail "$program failed"; }
  stop_sim
  [ "$out" = "UWM_AUD_VOL $volume, Aud_GetVolume $volume" ] || fail "$program printed: $out"
  echo "$(basename "$program"): $out"
}

step "consumer through pkg-config"
cc=${CC:-cc}
pc() { PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" pkg-config "$@"; }
[ "$(pc --modversion tavik)" = "$(sed -n 's/^project(tavik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "tavik.pc version $(pc --modversion tavik)"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $(pc --cflags tavik) tests/install/consumer/consumer.c \
  -o "$work/consumer-pkg-config" $(pc --libs tavik) -Wl,-rpath,"$(pc --variable=libdir tavik)"
run_consumer "$work/consumer-pkg-config" "$prefix/bin/tavik-mcu-sim" 27

step "consumer through find_package(tavik CONFIG)"
cmake -S tests/install/consumer -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
run_consumer "$work/consumer-cmake/tavik-consumer" "$prefix/bin/tavik-mcu-sim" 31
# The package refuses a version of another major.
if cmake -S tests/install/consumer -B "$work/consumer-cmake-1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DTAVIK_WANTED_VERSION=1.0 >"$work/cmake-1.log" 2>&1; then
  fail "find_package(tavik 1.0) accepted version $(pc --modversion tavik)"
fi
grep -q 'requested version "1.0"' "$work/cmake-1.log" || fail "find_package(tavik 1.0) failed for another reason"

step "absolute install folders"
# GNUInstallDirs takes CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR and
# CMAKE_INSTALL_SBINDIR as absolute paths too: the .pc files and tavikd's
# unit name those, not them below the prefix. The libraries (and the
# service, when this build has it) alone are built and installed for it.
abs=$work/abs-prefix
abs_targets=(tavik tavik_platform)
abs_components=(runtime dev)
abs_tools=OFF
if [ -x "$build/bin/tavikd" ]; then
  abs_targets+=(tavikd) abs_components+=(service) abs_tools=ON
fi
cmake -S . -B "$work/abs-build" -G Ninja -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_TOOLS=$abs_tools \
  -DTAVIK_BUILD_BENCH=OFF -DTAVIK_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$abs" \
  -DCMAKE_INSTALL_LIBDIR="$abs/lib-abs" -DCMAKE_INSTALL_INCLUDEDIR="$abs/include-abs" \
  -DCMAKE_INSTALL_SBINDIR="$abs/sbin-abs" >/dev/null
cmake --build "$work/abs-build" -j "$(nproc)" --target "${abs_targets[@]}" >/dev/null
for c in "${abs_components[@]}"; do cmake --install "$work/abs-build" --component "$c" >/dev/null; done
if [ "$abs_tools" = ON ]; then
  grep -qx "ExecStart=$abs/sbin-abs/tavikd" "$abs/lib/systemd/system/tavikd.service" ||
    fail "tavikd.service with an absolute sbin folder: $(grep ExecStart "$abs/lib/systemd/system/tavikd.service")"
  [ -x "$abs/sbin-abs/tavikd" ] || fail "tavikd is not in $abs/sbin-abs"
  # It finds the libraries of the absolute library folder by itself.
  env -u LD_LIBRARY_PATH "$abs/sbin-abs/tavikd" --help >/dev/null ||
    fail "tavikd in an absolute sbin folder does not start: $(readelf -d "$abs/sbin-abs/tavikd" | grep -E 'RPATH|RUNPATH')"
  echo "tavikd.service: ExecStart=$abs/sbin-abs/tavikd"
fi
apc() { PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$abs/lib-abs/pkgconfig" pkg-config "$@"; }
[ "$(apc --variable=libdir tavik)" = "$abs/lib-abs" ] || fail "tavik.pc libdir: $(apc --variable=libdir tavik)"
[ "$(apc --variable=includedir tavik-platform)" = "$abs/include-abs/tavik" ] ||
  fail "tavik-platform.pc includedir: $(apc --variable=includedir tavik-platform)"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $(apc --cflags tavik) tests/install/consumer/consumer.c \
  -o "$work/consumer-abs" $(apc --libs tavik) || fail "the consumer does not build from the absolute folders' .pc files"
echo "tavik.pc: $(apc --cflags --libs tavik)"

step "Debian packages of a build without the tools"
# The libraries' packages alone: no tavik-tools without its programs.
nt=$work/no-tools-build
cmake -S . -B "$nt" -G Ninja -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_TOOLS=OFF -DTAVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$nt" -j "$(nproc)" >/dev/null
(cd "$nt" && cpack -G DEB >/dev/null)
nt_debs=$(cd "$nt" && ls -- *.deb)
[ "$(echo "$nt_debs" | sed 's/_.*//' | sort | paste -sd' ')" = "libtavik-dev libtavik0" ] ||
  fail "a build without the tools makes the packages: $(echo "$nt_debs" | paste -sd' ')"
echo "without the tools: $(echo "$nt_debs" | paste -sd' ')"

step "Debian packages"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/libtavik0_*.deb "$build"/libtavik-dev_*.deb "$build"/tavik-tools_*.deb)
[ ! -x "$build/bin/tavikd" ] || debs+=("$build"/tavikd_*.deb)
for d in "${debs[@]}"; do [ -f "$d" ] || fail "no package $d"; done
lintian_ok=1
lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || lintian_ok=0
grep -v '^running with root' "$work/lintian.log" || true
[ "$lintian_ok" = 1 ] || fail "lintian reports errors"
# Every dependency is one of these packages, at its version, or installed
# here at a version that satisfies it.
ours=$(for d in "${debs[@]}"; do dpkg-deb -W --showformat='${Package} ${Version}\n' "$d"; done)
for d in "${debs[@]}"; do
  dpkg-deb -f "$d" Depends | tr ',' '\n' | sed 's/^ *//; /^$/d' | while read -r dep; do
    name=${dep%% *}
    rel=$(echo "$dep" | sed -n 's/.*(\([<>=]*\) *\(.*\)).*/\1 \2/p')
    have=$(echo "$ours" | awk -v n="$name" '$1 == n { print $2 }')
    [ -n "$have" ] || have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "$(basename "$d"): $name is not installed"
    if [ -n "$rel" ]; then
      op=${rel%% *}; ver=${rel#* }
      case $op in '>=') op=ge ;; '<=') op=le ;; '=') op=eq ;; '>>') op=gt ;; '<<') op=lt ;; esac
      dpkg --compare-versions "$have" "$op" "$ver" || fail "$(basename "$d"): needs $dep, has $have"
    fi
  done
done
echo "dependencies: $(for d in "${debs[@]}"; do echo "$(dpkg-deb -f "$d" Package): $(dpkg-deb -f "$d" Depends);"; done)"

# The dissector goes where this machine's Wireshark loads global Lua plugins.
if command -v tshark >/dev/null; then
  lua_dir=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
  # The listing whole first: grep -q stopping early would break dpkg-deb's pipe.
  tools_files=$(dpkg-deb -c "$build"/tavik-tools_*.deb)
  grep -q " \.$lua_dir/tavik\.lua$" <<<"$tools_files" ||
    fail "tavik-tools does not put tavik.lua in $lua_dir: $(grep tavik.lua <<<"$tools_files")"
  echo "dissector: $lua_dir/tavik.lua"
fi

if [ -x "$build/bin/tavikd" ]; then
  step "tavikd's postinst creates the group its bus policy names"
  ctl=$work/tavikd-control
  dpkg-deb -e "$build"/tavikd_*.deb "$ctl"
  [ -x "$ctl/postinst" ] || fail "tavikd has no postinst"
  group=$(sed -n 's/.*<policy group="\([^"]*\)".*/\1/p' service/dbus/org.tavik.HeadUnit1.conf)
  # Run with stand-ins that record what it asks for: no such group yet.
  stubs=$work/postinst-stubs
  mkdir -p "$stubs"
  printf '#!/bin/sh\nexit 2\n' >"$stubs/getent"
  printf '#!/bin/sh\necho "$@" >>"%s"\n' "$work/groupadd.log" >"$stubs/groupadd"
  printf '#!/bin/sh\nexit 1\n' >"$stubs/dbus-send"
  chmod +x "$stubs"/*
  PATH="$stubs:$PATH" sh "$ctl/postinst" configure || fail "tavikd's postinst failed"
  [ "$(cat "$work/groupadd.log" 2>/dev/null)" = "--system $group" ] ||
    fail "tavikd's postinst made: $(cat "$work/groupadd.log" 2>/dev/null) (the policy names $group)"
  echo "postinst: groupadd --system $group"
fi

step "consumer against the unpacked packages"
root=$work/debroot
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
dpc() { PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$(ls -d "$root"/usr/lib*/pkgconfig "$root"/usr/lib/*/pkgconfig 2>/dev/null | paste -sd:)" pkg-config "$@"; }
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $(dpc --cflags tavik) tests/install/consumer/consumer.c \
  -o "$work/consumer-deb" $(dpc --libs tavik)
deb_lib=$(dirname "$(find "$root" -name libtavik.so.0 | head -1)")
run_consumer "$work/consumer-deb" "$root/usr/bin/tavik-mcu-sim" 22 LD_LIBRARY_PATH="$deb_lib"
cmake -S tests/install/consumer -B "$work/consumer-deb-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer-deb-cmake" >/dev/null
run_consumer "$work/consumer-deb-cmake/tavik-consumer" "$root/usr/bin/tavik-mcu-sim" 18
echo "test-install: all passed"
