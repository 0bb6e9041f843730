#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the hw tests need, if any is missing: QEMU's PC emulator, a
# static busybox for the guest's initramfs, the headers of Debian's current kernel (the module is
# built against them, and the kernel image of the same version is fetched at test time), and
# the tools that unpack the kernel and pack the initramfs; linux-source for the kernel's style
# checker (checkpatch.pl); dkms, which builds the module for every installed kernel, and
# openssl, with which it makes its machine owner key and signs the module. Keeps
# linux-headers-amd64 at the archive's version, since the archive drops the kernel images of
# older ones. Run as root (or with sudo); does nothing when everything is in place.
set -euo pipefail
packages=(qemu-system-x86 busybox-static linux-headers-amd64 cpio xz-utils kmod make gcc
          binutils linux-source dkms perl openssl)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  installed=$(dpkg-query -W -f='${Version}' linux-headers-amd64)
  candidate=$(apt-cache policy linux-headers-amd64 | awk '/Candidate:/ {print $2}')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ "$candidate" != "$installed" ] &&
    missing+=(linux-headers-amd64)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
