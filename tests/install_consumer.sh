#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and uses it as someone outside this tree would: the
# example application built with find_package and with pkg-config, neither setting a C++
# standard; the installed tool run from another folder, also after the prefix has moved.
#   install_consumer.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2
# shellcheck source=tests/package/scratch.sh
source "$(dirname "$0")/package/scratch.sh"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libkelvara.so.1' -printf '%h\n')

# The CMake package: the example sets no standard and links kelvara::kelvara and kelvara::sim.
# Nothing of libsndfile's or ALSA's development files may be asked for.
if grep -rqE 'PkgConfig|pkg_check_modules|sndfile|alsa' "$libdir/cmake/kelvara"/*Targets*.cmake ||
  grep -qE '^[^#]*(PkgConfig|pkg_check_modules)' "$libdir/cmake/kelvara/kelvaraConfig.cmake"; then
  fail "the CMake package asks for the simulated PC's own dependencies"
fi
grep -q CMAKE_CXX_STANDARD "$source/examples/port_app/CMakeLists.txt" &&
  fail "examples/port_app sets the C++ standard itself"
cmake -S "$source/examples/port_app" -B "$scratch/app" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$scratch/app.log" 2>&1 || { cat "$scratch/app.log"; exit 1; }
cmake --build "$scratch/app" >"$scratch/app-build.log" 2>&1 || { cat "$scratch/app-build.log"; exit 1; }
"$scratch/app/port_app" || fail "port_app built with find_package failed"

# The same with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists --print-errors 'kelvara = 1.0.0' kelvara-sim kelvara-hw ||
  fail "pkg-config does not find the installed modules"
# shellcheck disable=SC2046
g++ -o "$scratch/port_app_pc" "$source/examples/port_app/main.cpp" \
  $(pkg-config --cflags --libs kelvara kelvara-sim) -Wl,-rpath,"$libdir" ||
  fail "port_app does not build with pkg-config --cflags --libs"
[ -x "$scratch/port_app_pc" ] && { "$scratch/port_app_pc" || fail "port_app built with pkg-config failed"; }

# Installed programs and modules find the libraries through relative RUNPATHs.
for f in "$prefix/bin/kelvara" "$libdir"/libkelvara.so.1 "$libdir/kelvara/Dorvent.so"; do
  [ -e "$f" ] || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in
    '$ORIGIN'*) ;;
    *) fail "$(basename "$f") has RUNPATH '$runpath', not one relative to \$ORIGIN" ;;
  esac
done

# The installed tool, run from another folder, and again once the prefix has moved.
mkdir "$scratch/elsewhere"
run_tool() {  # run_tool PREFIX
  (cd "$scratch/elsewhere" &&
    "$1/bin/kelvara" outb 0x80 0x55 &&
    "$1/bin/kelvara" palette | grep -q 'package Dorvent') ||
    fail "the tool installed in $1 does not run from another folder"
}
if [ -x "$prefix/bin/kelvara" ]; then
  run_tool "$prefix"
  mv "$prefix" "$scratch/moved"
  run_tool "$scratch/moved"
fi
exit $status
