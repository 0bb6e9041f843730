#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kernel module's sources against the kernel's own style checker, and its ioctl magic
# against the kernel's register of ioctl numbers, both from Debian's linux-source package.
#
#   checkpatch.sh WORK MODULE_SOURCE_DIR
#
# Extracts scripts/checkpatch.pl (with the spelling and const-structs lists it reads) and
# Documentation/userspace-api/ioctl/ioctl-number.rst into WORK once, runs checkpatch --strict on
# every .c and .h of the module, and passes when it reports nothing and the magic is not in the
# register. Skips (77) with the reason when linux-source is not installed
# (tests/hw/qemu/install-deps.sh installs it).
set -euo pipefail
work=$1 source=$(cd "$2" && pwd)
tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$tarball" ]; then
  echo "checkpatch skipped: no /usr/src/linux-source-*.tar.xz (install linux-source with: bash tests/hw/qemu/install-deps.sh)"
  exit 77
fi
command -v perl >/dev/null || { echo "checkpatch skipped: perl is missing"; exit 77; }
top=$(basename "$tarball" .tar.xz)
tree=$work/$top
files=(scripts/checkpatch.pl scripts/spelling.txt scripts/const_structs.checkpatch
       Documentation/userspace-api/ioctl/ioctl-number.rst)
if [ ! -f "$tree/.extracted" ]; then
  mkdir -p "$work"
  tar -xJf "$tarball" -C "$work" "${files[@]/#/$top/}"
  touch "$tree/.extracted"
fi

status=0
report=$(cd "$tree" && perl scripts/checkpatch.pl --strict --no-tree --terse --show-types \
  -f "$source"/*.c "$source"/*.h 2>&1) || status=$?
if [ -n "$report" ] || [ $status -ne 0 ]; then
  echo "$report"
  echo "checkpatch --strict found problems in $source"
  exit 1
fi
echo "checkpatch --strict: $(ls "$source"/*.c "$source"/*.h | wc -l) files clean"

magic=$(sed -n 's/^#define KELVARA_IOC_MAGIC[[:space:]]*\(0x[0-9A-Fa-f]*\).*/\1/p' "$source/kelvara_ioctl.h")
[ -n "$magic" ] || { echo "no KELVARA_IOC_MAGIC in $source/kelvara_ioctl.h"; exit 1; }
upper=0x$(printf '%02X' "$magic")
if grep -qE "^$upper[[:space:]]" "$tree/Documentation/userspace-api/ioctl/ioctl-number.rst"; then
  grep -E "^$upper[[:space:]]" "$tree/Documentation/userspace-api/ioctl/ioctl-number.rst"
  echo "the ioctl magic $upper is assigned in ioctl-number.rst"
  exit 1
fi
echo "ioctl magic $upper: not assigned in ioctl-number.rst"
