#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as the debian-packages target does (in the build tree's own
# packaging tree, cmake/debian/build_packages.cmake) and checks them as a user's dpkg would see
# them: names, versions, dependencies and file lists (dpkg-deb), lintian's verdict (no error, no
# warning), nothing installed left out of them, and an installation into a scratch root (dpkg --root with its own database; the maintainer scripts
# run outside a chroot and see DPKG_ROOT, so dkms is left alone) where the tool runs and a
# consumer builds against the packaged headers and libraries, and dkms builds the packaged
# module source when the kernel's headers are there.
#   debian_packages.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2
# shellcheck source=tests/package/scratch.sh
source "$(dirname "$0")/scratch.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build"; exit 1; }
revision=$version-1

packaging=$build/debian-packaging
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} cmake -DSOURCE="$source" \
  -DBUILD="$packaging" -DOUT="$scratch/debs" -P "$source/cmake/debian/build_packages.cmake" \
  >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
# The packages' tree builds neither tests nor benchmarks, and runs its compiles in parallel.
grep -q '^KELVARA_BUILD_TESTS:BOOL=OFF$' "$packaging/CMakeCache.txt" &&
  grep -q '^KELVARA_BUILD_BENCH:BOOL=OFF$' "$packaging/CMakeCache.txt" &&
  [ ! -d "$packaging/tests" ] && [ ! -d "$packaging/bench" ] ||
  fail "the packages' build tree builds tests or benchmarks"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch
libs=$scratch/debs/libkelvara1_${revision}_$arch.deb
runtime=$scratch/debs/kelvara_${revision}_$arch.deb
dev=$scratch/debs/kelvara-dev_${revision}_$arch.deb
dkms=$scratch/debs/kelvara-dkms_${revision}_all.deb
for deb in "$libs" "$runtime" "$dev" "$dkms"; do
  [ -f "$deb" ] || { ls "$scratch/debs"; echo "FAIL: no $(basename "$deb")"; exit 1; }
done

# --- Control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
depends_on() {  # depends_on DEB PACKAGE: PACKAGE is among DEB's Depends
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | grep -qx "$2"
}
for deb in "$libs" "$runtime" "$dev" "$dkms"; do
  [ "$(field "$deb" Version)" = "$revision" ] || fail "$(basename "$deb"): version $(field "$deb" Version)"
done
[ "$(field "$dkms" Architecture)" = all ] || fail "kelvara-dkms is not Architecture: all"
for dep in libc6 libstdc++6 libsndfile1 libasound2; do
  depends_on "$libs" "$dep" || fail "libkelvara1 does not depend on $dep: $(field "$libs" Depends)"
done
# The tool writes the character display's pictures with libpng.
depends_on "$runtime" libpng16-16 || fail "kelvara does not depend on libpng16-16: $(field "$runtime" Depends)"
for deb in "$runtime" "$dev"; do
  field "$deb" Depends | grep -qF "libkelvara1 (= $revision)" ||
    fail "$(basename "$deb") does not depend on libkelvara1 (= $revision): $(field "$deb" Depends)"
done
field "$runtime" Suggests | grep -qw bash-completion || fail "kelvara does not suggest bash-completion"
# The libraries' package tells dpkg-shlibdeps which package a program built against them needs,
# and runs ldconfig through dpkg's trigger rather than its own scripts.
shlibs=$(dpkg-deb --info "$libs" shlibs 2>/dev/null || true)
for soname in kelvara vcl40 kelvara-winapi kelvara-sim; do
  grep -qxF "lib$soname 1 libkelvara1 (>= $revision)" <<<"$shlibs" ||
    fail "libkelvara1's shlibs lack lib$soname: $shlibs"
done
[ "$(dpkg-deb --info "$libs" triggers 2>/dev/null)" = "activate-noawait ldconfig" ] ||
  fail "libkelvara1 has no ldconfig trigger"
dpkg-deb --ctrl-tarfile "$libs" | tar -t | grep -qE '^\./(postinst|postrm)$' &&
  fail "libkelvara1 has maintainer scripts: $(dpkg-deb --ctrl-tarfile "$libs" | tar -t | tr '\n' ' ')"
for dep in libsndfile1-dev libasound2-dev libpng-dev; do
  depends_on "$dev" "$dep" && fail "kelvara-dev asks for $dep, which its users do not need"
done
depends_on "$dkms" dkms || fail "kelvara-dkms does not depend on dkms"
dpkg-deb --ctrl-tarfile "$dkms" | tar -t | grep -qx './postinst' || fail "kelvara-dkms has no postinst"

# --- File lists -----------------------------------------------------------------------------
files() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./|/|' | sort; }
files "$libs" >"$scratch/libs.list"
files "$runtime" >"$scratch/runtime.list"
files "$dev" >"$scratch/dev.list"
files "$dkms" >"$scratch/dkms.list"
has() {  # has LIST PATTERN WHAT: some file of LIST matches the extended regex PATTERN
  grep -qE "$2" "$scratch/$1.list" || fail "$1 package lacks $3"
}
lacks() {
  grep -qE "$2" "$scratch/$1.list" && fail "$1 package holds $3: $(grep -E "$2" "$scratch/$1.list" | head -3 | tr '\n' ' ')"
  return 0
}
has runtime '^/usr/bin/kelvara$' "the tool"
for name in kelvara vcl40 kelvara-winapi kelvara-sim; do
  has libs "^$lib/lib$name\\.so\\.1$" "lib$name.so.1"
  has dev "^$lib/lib$name\\.so$" "the link lib$name.so"
done
has libs "^$lib/kelvara/Dorvent\\.so$" "the Dorvent module"
lacks libs '^/usr/bin/|^/usr/include/|\.a$' "the tool or development files"
lacks runtime "^$lib/[^/]*\\.so" "libraries"
has runtime '^/usr/share/man/man1/kelvara\.1\.gz$' "the tool's manual page, compressed"
has runtime '^/usr/share/bash-completion/completions/kelvara' "the tool's bash completion"
lacks runtime '^/usr/include/|\.a$|\.pc$|/cmake/' "development files"
has runtime '^/usr/share/bash-completion/completions/kelvara$' "the completion where bash-completion looks"
has dev '^/usr/include/kelvara/kelvara/kelvara\.h$' "kelvara/kelvara.h"
has dev "^$lib/libkelvara-hw\\.a$" "the hardware drivers' library"
has dev "^$lib/cmake/kelvara/kelvaraConfig\\.cmake$" "the CMake package"
has dev "^$lib/pkgconfig/kelvara\\.pc$" "kelvara.pc"
lacks dev '^/usr/bin/|\.so\.[0-9]' "run-time files"
# Each package says under which licence its files are, in Debian's machine-readable form.
for pkg in libs:libkelvara1 runtime:kelvara dev:kelvara-dev dkms:kelvara-dkms; do
  has "${pkg%%:*}" "^/usr/share/doc/${pkg#*:}/copyright\$" "/usr/share/doc/${pkg#*:}/copyright"
  has "${pkg%%:*}" "^/usr/share/doc/${pkg#*:}/changelog\.Debian\.gz\$" "a Debian changelog"
done
copyright=$(dpkg-deb --fsys-tarfile "$dkms" | tar -xO ./usr/share/doc/kelvara-dkms/copyright 2>/dev/null || true)
for line in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  'License: MIT' 'License: GPL-2.0-only' 'License: GPL-2.0-only WITH Linux-syscall-note OR MIT'; do
  grep -qxF "$line" <<<"$copyright" || fail "the copyright file lacks the line '$line'"
done
has runtime '^/usr/share/doc/kelvara/README\.md$' "the README"

# The module's source is exactly what drivers/linux holds for dkms.
src=/usr/src/kelvara-$version
expected=$(cd "$source/drivers/linux" &&
  for f in *.c *.h Kbuild Makefile dkms.conf; do if [ -f "$f" ]; then echo "$src/$f"; fi; done | sort)
grep "^$src/" "$scratch/dkms.list" | diff <(echo "$expected") - >/dev/null ||
  fail "kelvara-dkms holds $(grep "^$src/" "$scratch/dkms.list" | tr '\n' ' '), not $(echo $expected)"
has dkms "^$src/dkms\\.conf$" "dkms.conf"
conf_version=$(dpkg-deb --fsys-tarfile "$dkms" | tar -xO ".$src/dkms.conf" 2>/dev/null |
  sed -n 's/^PACKAGE_VERSION="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' || true)
[ "$conf_version" = "$version" ] ||
  fail "dkms.conf says PACKAGE_VERSION '$conf_version', the folder is kelvara-$version"

# lintian, Debian's package checker, finds no error and no warning (its overrides, each with
# its reason, go in the packages).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$libs" "$runtime" "$dev" "$dkms" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log"; fail "lintian finds errors or warnings"; }
  grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"
else
  echo "lintian skipped: it is not installed (apt-get install lintian)"
fi

# Building the module from its source without the kernel's headers names the package to install.
out=$(make -s -C "$source/drivers/linux" KVER=0.0.0-none 2>&1) && fail "the module built without headers"
grep -qF "apt-get install linux-headers-0.0.0-none" <<<"$out" ||
  fail "building the module without headers said: $out"

# Whatever a plain installation of the packages' tree installs is in a package, the tool's
# documentation included.
DESTDIR=$scratch/plain cmake --install "$packaging" >/dev/null
DESTDIR=$scratch/plain cmake --install "$packaging" --component dkms >/dev/null
# (The packages carry the manual pages compressed.)
(cd "$scratch/plain" && find . ! -type d | sed 's|^\./|/|; s|\(/share/man/man[^/]*/[^/]*[^z]\)$|\1.gz|' |
  sort) >"$scratch/plain.list"
sort -u "$scratch/libs.list" "$scratch/runtime.list" "$scratch/dev.list" "$scratch/dkms.list" >"$scratch/packaged.list"
missing=$(comm -23 "$scratch/plain.list" "$scratch/packaged.list")
[ -z "$missing" ] || fail "installed but in no package: $(echo $missing)"

# --- Installed in a scratch root ------------------------------------------------------------
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root --force-script-chrootless \
    --force-depends "$@"
}
dpkg_root -i "$libs" "$runtime" "$dev" "$dkms" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "the packages do not install in a scratch root"; }
for p in libkelvara1 kelvara kelvara-dev kelvara-dkms; do
  dpkg_root -s "$p" 2>/dev/null | grep -qx 'Status: install ok installed' || fail "$p is not installed"
done
[ -f "$root$src/kelvara.c" ] || fail "the module's source is not in $src"
zcat "$root/usr/share/man/man1/kelvara.1.gz" 2>/dev/null | grep -q '^\.TH' ||
  fail "the installed manual page is not a gzip-compressed manual page"
# dkms builds the packaged source, as the package's postinst has it do on a real system, here
# in a tree of its own for the kernel whose headers linux-headers-amd64 brings.
kver=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null |
  grep -o 'linux-headers-[^ ,]*' | head -1 | sed 's/^linux-headers-//' || true)
if command -v dkms >/dev/null && [ -n "$kver" ] && [ -f "/lib/modules/$kver/build/Makefile" ]; then
  mkdir "$scratch/dkms"
  if dkms build -m kelvara -v "$version" -k "$kver" --sourcetree "$root/usr/src" \
    --dkmstree "$scratch/dkms" >"$scratch/dkms.log" 2>&1; then
    find "$scratch/dkms/kelvara/$version/$kver" -name 'kelvara.ko*' | grep -q . ||
      fail "dkms left no kelvara.ko for $kver"
  else
    cat "$scratch/dkms.log"
    fail "dkms does not build the packaged module source for $kver"
  fi
else
  echo "dkms build of the packaged source skipped: no dkms or no kernel headers" \
    "(bash tests/hw/qemu/install-deps.sh installs them)"
fi

# The package's postinst asks dkms to build the module for every installed kernel that has its
# headers, not only the running one (here with a dkms that notes what it is asked).
mkdir "$scratch/fake-dkms"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/dkms-calls" >"$scratch/fake-dkms/dkms"
chmod +x "$scratch/fake-dkms/dkms"
dpkg-deb --ctrl-tarfile "$dkms" | tar -xO ./postinst >"$scratch/postinst"
PATH=$scratch/fake-dkms:$PATH sh "$scratch/postinst" configure >/dev/null 2>&1 ||
  fail "kelvara-dkms's postinst failed"
for headers in /lib/modules/*/build; do
  [ -e "$headers/Makefile" ] || continue
  kernel=$(basename "$(dirname "$headers")")
  grep -qx "install -m kelvara -v $version -k $kernel" "$scratch/dkms-calls" ||
    fail "kelvara-dkms's postinst does not build for $kernel: $(tr '\n' ';' <"$scratch/dkms-calls")"
done

mkdir "$scratch/elsewhere"
(cd "$scratch/elsewhere" && "$root/usr/bin/kelvara" outb 0x80 0x55 >/dev/null &&
  "$root/usr/bin/kelvara" palette | grep -q 'package Dorvent') ||
  fail "the packaged tool does not run"
# A consumer of the packaged development files, with pkg-config and with CMake.
# shellcheck disable=SC2046
PKG_CONFIG_PATH=$root$lib/pkgconfig g++ -o "$scratch/app_pc" \
  "$source/examples/port_app/main.cpp" \
  $(PKG_CONFIG_PATH=$root$lib/pkgconfig pkg-config --cflags --libs kelvara kelvara-sim) \
  -Wl,-rpath,"$root$lib" && "$scratch/app_pc" >/dev/null ||
  fail "an application does not build and run with the packaged pkg-config files"
cmake -S "$source/examples/port_app" -B "$scratch/app" -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$scratch/app.log" 2>&1 && cmake --build "$scratch/app" >>"$scratch/app.log" 2>&1 &&
  "$scratch/app/port_app" >/dev/null || { cat "$scratch/app.log"; fail "an application does not build with the packaged CMake package"; }
dpkg_root -r kelvara-dkms kelvara-dev kelvara libkelvara1 >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "the packages do not remove"; }
left=$(cd "$root" && find usr -type f 2>/dev/null | head -5 || true)
[ -z "$left" ] || fail "removing the packages left files: $left"

[ $status -eq 0 ] && echo "packages: $(cd "$scratch/debs" && ls -- *.deb | tr '\n' ' ')"
exit $status
