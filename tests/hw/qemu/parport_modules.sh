#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the kernel's own parallel-port drivers (parport, parport_pc, lp) out of the kernel's
# image package, for the guest to load before the lpt commands: they hold LPT1 as on an
# installed system.
#
#   parport_modules.sh DIR VERSION [DEB]
#
# DEB is the image package when the caller already has it; otherwise it is downloaded.
# Leaves parport.ko, parport_pc.ko and lp.ko, uncompressed, in DIR (kept for later runs), or
# nothing when the package cannot be had; says which. Exits 0 either way: the guest then skips
# the commands that need them.
set -uo pipefail
dir=$1 version=$2 given=${3:-}
modules="kernel/drivers/parport/parport.ko kernel/drivers/parport/parport_pc.ko kernel/drivers/char/lp.ko"

complete() {
  for module in $modules; do [ -s "$dir/$(basename "$module")" ] || return 1; done
}
complete && exit 0

rm -rf "$dir" "$dir.download" && mkdir -p "$dir.download"
if [ -n "$given" ] && [ -s "$given" ]; then
  cp "$given" "$dir.download"/
elif ! (cd "$dir.download" &&
  { apt-get download -q "linux-image-$version" >/dev/null 2>&1 ||
    apt-get download -q "linux-image-$version-unsigned" >/dev/null 2>&1; }); then
  echo "parport modules: apt-get download of linux-image-$version failed; the guest skips lpt-held"
  rm -rf "$dir.download"
  exit 0
fi
deb=$(ls "$dir.download"/*.deb | head -1)
mkdir -p "$dir"
for module in $modules; do
  name=$(basename "$module")
  # Debian's packages may carry a module compressed (.ko.xz); the guest's insmod wants it plain.
  if dpkg-deb --fsys-tarfile "$deb" | tar -xO "./lib/modules/$version/$module" > "$dir/$name" 2>/dev/null &&
    [ -s "$dir/$name" ]; then
    continue
  fi
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./lib/modules/$version/$module.xz" 2>/dev/null |
    xz -dc > "$dir/$name" 2>/dev/null || true
done
rm -rf "$dir.download"
if ! complete; then
  echo "parport modules: $modules not all in $deb; the guest skips lpt-held"
  rm -rf "$dir"
fi
exit 0
