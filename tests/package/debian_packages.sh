#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them as a user's dpkg would see them: names,
# versions, dependencies and file lists (dpkg-deb), nothing installed left out of them, and an
# installation into a scratch root (dpkg --root with its own database; the maintainer scripts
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

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/debs") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
runtime=$scratch/debs/kelvara_${revision}_$arch.deb
dev=$scratch/debs/kelvara-dev_${revision}_$arch.deb
dkms=$scratch/debs/kelvara-dkms_${revision}_all.deb
for deb in "$runtime" "$dev" "$dkms"; do
  [ -f "$deb" ] || { ls "$scratch/debs"; echo "FAIL: no $(basename "$deb")"; exit 1; }
done

# --- Control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
depends_on() {  # depends_on DEB PACKAGE: PACKAGE is among DEB's Depends
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | grep -qx "$2"
}
for deb in "$runtime" "$dev" "$dkms"; do
  [ "$(field "$deb" Version)" = "$revision" ] || fail "$(basename "$deb"): version $(field "$deb" Version)"
done
[ "$(field "$dkms" Architecture)" = all ] || fail "kelvara-dkms is not Architecture: all"
for lib in libc6 libstdc++6 libsndfile1 libasound2; do
  depends_on "$runtime" "$lib" || fail "kelvara does not depend on $lib: $(field "$runtime" Depends)"
done
field "$dev" Depends | grep -qF "kelvara (= $revision)" ||
  fail "kelvara-dev does not depend on kelvara (= $revision): $(field "$dev" Depends)"
for lib in libsndfile1-dev libasound2-dev; do
  depends_on "$dev" "$lib" && fail "kelvara-dev asks for $lib, which its users do not need"
done
depends_on "$dkms" dkms || fail "kelvara-dkms does not depend on dkms"
dpkg-deb --ctrl-tarfile "$dkms" | tar -t | grep -qx './postinst' || fail "kelvara-dkms has no postinst"

# --- File lists -----------------------------------------------------------------------------
files() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./|/|' | sort; }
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
for lib in kelvara vcl40 kelvara-winapi kelvara-sim; do
  has runtime "^/usr/lib/lib$lib\\.so\\.1$" "lib$lib.so.1"
  has dev "^/usr/lib/lib$lib\\.so$" "the link lib$lib.so"
done
has runtime '^/usr/lib/kelvara/Dorvent\.so$' "the Dorvent module"
has runtime '^/usr/share/man/man1/kelvara\.1\.gz$' "the tool's manual page, compressed"
has runtime '^/usr/share/bash-completion/completions/kelvara' "the tool's bash completion"
lacks runtime '^/usr/include/|^/usr/lib/lib[^/]*\.so$|\.a$|\.pc$|/cmake/' "development files"
has dev '^/usr/include/kelvara/kelvara/kelvara\.h$' "kelvara/kelvara.h"
has dev '^/usr/lib/libkelvara-hw\.a$' "the hardware drivers' library"
has dev '^/usr/lib/cmake/kelvara/kelvaraConfig\.cmake$' "the CMake package"
has dev '^/usr/lib/pkgconfig/kelvara\.pc$' "kelvara.pc"
lacks dev '^/usr/bin/|\.so\.[0-9]' "run-time files"
# Each package says under which licence its files are, in Debian's machine-readable form.
for pkg in runtime:kelvara dev:kelvara-dev dkms:kelvara-dkms; do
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

# Whatever a plain installation installs is in a package, the tool's documentation included.
DESTDIR=$scratch/plain cmake --install "$build" --prefix /usr >/dev/null
DESTDIR=$scratch/plain cmake --install "$build" --prefix /usr --component dkms >/dev/null
# (The packages carry the manual pages compressed.)
(cd "$scratch/plain" && find . ! -type d | sed 's|^\./|/|; s|\(/share/man/man[^/]*/[^/]*[^z]\)$|\1.gz|' |
  sort) >"$scratch/plain.list"
sort -u "$scratch/runtime.list" "$scratch/dev.list" "$scratch/dkms.list" >"$scratch/packaged.list"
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
dpkg_root -i "$runtime" "$dev" "$dkms" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "the packages do not install in a scratch root"; }
for p in kelvara kelvara-dev kelvara-dkms; do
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

mkdir "$scratch/elsewhere"
(cd "$scratch/elsewhere" && "$root/usr/bin/kelvara" outb 0x80 0x55 >/dev/null &&
  "$root/usr/bin/kelvara" palette | grep -q 'package Dorvent') ||
  fail "the packaged tool does not run"
# A consumer of the packaged development files, with pkg-config and with CMake.
# shellcheck disable=SC2046
PKG_CONFIG_PATH=$root/usr/lib/pkgconfig g++ -o "$scratch/app_pc" \
  "$source/examples/port_app/main.cpp" \
  $(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig pkg-config --cflags --libs kelvara kelvara-sim) \
  -Wl,-rpath,"$root/usr/lib" && "$scratch/app_pc" >/dev/null ||
  fail "an application does not build and run with the packaged pkg-config files"
cmake -S "$source/examples/port_app" -B "$scratch/app" -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$scratch/app.log" 2>&1 && cmake --build "$scratch/app" >>"$scratch/app.log" 2>&1 &&
  "$scratch/app/port_app" >/dev/null || { cat "$scratch/app.log"; fail "an application does not build with the packaged CMake package"; }
dpkg_root -r kelvara-dkms kelvara-dev kelvara >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "the packages do not remove"; }
left=$(cd "$root" && find usr -type f 2>/dev/null | head -5 || true)
[ -z "$left" ] || fail "removing the packages left files: $left"

[ $status -eq 0 ] && echo "packages: $(cd "$scratch/debs" && ls -- *.deb | tr '\n' ' ')"
exit $status
