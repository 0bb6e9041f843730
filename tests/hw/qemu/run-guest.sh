#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the emulated PC's guest image and boots it once; the hw checks read what it left.
#
#   run-guest.sh --work DIR --guest kelvara-guest --module-source drivers/linux
#
# 1. The kernel: the version linux-headers-amd64 depends on (never the host's uname -r). Its
#    image package is fetched with apt-get download into DIR/kernel (kept for later runs) and
#    only the kernel is taken out of it, uncompressed, since the uncompressed kernel boots
#    directly and twice as fast.
# 2. The module, built with Kbuild against that version's headers, in DIR/module (where any
#    compiler warning fails the run), and again by DKMS, as an installed system builds it from
#    drivers/linux/dkms.conf, in a DKMS tree of its own (DIR/dkms): the guest loads DKMS's build.
# 3. The initramfs: busybox (static), init, kelvara.ko, and kelvara-guest with every shared
#    library it loads (as ldd finds them, at the same paths, so its run path still holds),
#    packed with cpio.
# 4. QEMU (software emulation) boots it with COM2 on a null backend, the PC speaker recorded to
#    DIR/speaker.wav and isa-debug-exit to end it; the console goes to DIR/console.log.
#
# Exits 0 when the guest ran to its end (its checks are judged by check.sh), 77 (skip) when the
# emulator, the kernel or its headers cannot be had, with the reason in DIR/skipped, and 1 when
# something of the project's own fails (the module does not build, the guest does not finish).
set -euo pipefail

SKIP=77
work="" guest="" moduleSource="" kelvaraTool=""
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --guest) guest=$2; shift 2 ;;
    --module-source) moduleSource=$2; shift 2 ;;
    --tool) kelvaraTool=$2; shift 2 ;;
    *) echo "usage: run-guest.sh --work DIR --guest PROGRAM --module-source DIR [--tool KELVARA]" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && [ -n "$guest" ] && [ -n "$moduleSource" ] || { echo "missing arguments" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -f "$work/skipped" "$work/console.log" "$work/qemu.log" "$work/speaker.wav" "$work/status" \
  "$work/dkms-srcversion" "$work/lpt.out"

skip() {
  echo "hw tests skipped: $*"
  echo "$*" > "$work/skipped"
  exit $SKIP
}
fail() {
  echo "hw guest: $*" >&2
  exit 1
}
started=$(date +%s)
stage() {
  local now
  now=$(date +%s)
  echo "[$((now - started)) s] $*"
}

# --- What is needed -------------------------------------------------------------------------
hint="install it with: bash tests/hw/qemu/install-deps.sh"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing ($hint)"
for tool in cpio xz dpkg-deb apt-get make readelf ldd; do
  command -v $tool >/dev/null || skip "$tool is missing ($hint)"
done
busybox=/bin/busybox
[ -x $busybox ] || skip "busybox is missing ($hint)"
readelf -lW $busybox | grep -q 'program interpreter' &&
  skip "$busybox is not the static busybox ($hint)"

depends=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null) ||
  skip "linux-headers-amd64 is not installed ($hint)"
version=$(echo "$depends" | grep -o 'linux-headers-[^ ,]*' | head -1 | sed 's/^linux-headers-//')
[ -n "$version" ] || skip "cannot tell the kernel version from linux-headers-amd64: $depends"
headers=/lib/modules/$version/build
[ -f "$headers/Makefile" ] || skip "the headers of $version are not at $headers ($hint)"
stage "kernel $version"

# --- The kernel -----------------------------------------------------------------------------
kernelDir=$work/kernel/$version
vmlinux=$kernelDir/vmlinux
if [ ! -s "$vmlinux" ]; then
  rm -rf "$kernelDir" && mkdir -p "$kernelDir/download"
  (cd "$kernelDir/download" &&
    { apt-get download -q "linux-image-$version" >/dev/null 2>&1 ||
      apt-get download -q "linux-image-$version-unsigned" >/dev/null 2>&1; }) ||
    skip "apt-get download of linux-image-$version failed (is the archive reachable, and linux-headers-amd64 current? $hint)"
  deb=$(ls "$kernelDir"/download/*.deb | head -1)
  # Only the kernel: the package's initramfs hooks never run.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./boot/vmlinuz-$version" > "$kernelDir/vmlinuz" ||
    fail "no boot/vmlinuz-$version in $deb"
  # The bzImage wraps an xz stream; cut at its magic (FD 37 7A 58 5A 00) and unpack it. xz
  # complains about the bytes that follow the stream; what it wrote is the whole kernel.
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$kernelDir/vmlinuz" | head -1 | cut -d: -f1)
  if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$kernelDir/vmlinuz" | xz -dc > "$vmlinux.part" 2>/dev/null || true
  fi
  if [ -s "$vmlinux.part" ] && [ "$(head -c 4 "$vmlinux.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    mv "$vmlinux.part" "$vmlinux"
  else
    echo "cannot unpack the kernel: booting the compressed one"
    rm -f "$vmlinux.part"
    cp "$kernelDir/vmlinuz" "$vmlinux"
  fi
  # The parallel-port drivers come from the same package: taken out now, it is fetched once.
  bash "$here/parport_modules.sh" "$kernelDir/parport" "$version" "$deb"
  rm -rf "$kernelDir/download"
  stage "kernel fetched"
fi
bash "$here/parport_modules.sh" "$kernelDir/parport" "$version"

# --- The module -----------------------------------------------------------------------------
moduleDir=$work/module
rm -rf "$moduleDir" && mkdir -p "$moduleDir"
cp "$moduleSource"/kelvara.c "$moduleSource"/kelvara_ioctl.h "$moduleSource"/Kbuild "$moduleDir"/
make -s -C "$headers" M="$moduleDir" modules > "$work/module.log" 2>&1 ||
  { cat "$work/module.log"; fail "the module does not build against $version"; }
grep -E 'warning|error' "$work/module.log" && fail "the module builds with warnings"
command -v dkms >/dev/null || skip "dkms is missing ($hint)"
dkmsVersion=$(sed -n 's/^PACKAGE_VERSION="\(.*\)"/\1/p' "$moduleSource/dkms.conf")
dkmsDir=$work/dkms
rm -rf "$dkmsDir" && mkdir -p "$dkmsDir/source/kelvara-$dkmsVersion" "$dkmsDir/tree"
cp "$moduleSource"/kelvara.c "$moduleSource"/kelvara_ioctl.h "$moduleSource"/Kbuild \
  "$moduleSource"/Makefile "$moduleSource"/dkms.conf "$dkmsDir/source/kelvara-$dkmsVersion/"
dkms build -j 4 -m kelvara -v "$dkmsVersion" -k "$version" \
  --sourcetree "$dkmsDir/source" --dkmstree "$dkmsDir/tree" > "$work/dkms.log" 2>&1 ||
  { cat "$work/dkms.log"; fail "DKMS does not build the module against $version"; }
built=$(find "$dkmsDir/tree/kelvara/$dkmsVersion/$version" -name 'kelvara.ko*' | head -1)
[ -n "$built" ] || { cat "$work/dkms.log"; fail "DKMS left no kelvara.ko for $version"; }
case "$built" in
  *.ko.xz) xz -dc "$built" > "$moduleDir/kelvara-dkms.ko" ;;
  *.ko.zst) zstd -dcq "$built" > "$moduleDir/kelvara-dkms.ko" ;;
  *.ko.gz) gzip -dc "$built" > "$moduleDir/kelvara-dkms.ko" ;;
  *) cp "$built" "$moduleDir/kelvara-dkms.ko" ;;
esac
modinfo -F srcversion "$moduleDir/kelvara-dkms.ko" > "$work/dkms-srcversion"
moduleVersion=$(modinfo -F version "$moduleDir/kelvara-dkms.ko")
[ "$moduleVersion" = "$dkmsVersion" ] ||
  fail "kelvara.c says MODULE_VERSION $moduleVersion, dkms.conf PACKAGE_VERSION $dkmsVersion"
vermagic=$(modinfo -F vermagic "$moduleDir/kelvara-dkms.ko" 2>/dev/null || true)
case "$vermagic" in
  "$version "*) ;;
  *) fail "DKMS built kelvara.ko for '$vermagic', not $version" ;;
esac
stage "module built, with Kbuild and with DKMS"

# --- The initramfs --------------------------------------------------------------------------
root=$work/initramfs
rm -rf "$root" && mkdir -p "$root/bin"
cp $busybox "$root/bin/busybox"
cp "$guest" "$root/bin/kelvara-guest"
cp "$here/init" "$root/init"
cp "$moduleDir/kelvara-dkms.ko" "$root/kelvara.ko"
[ -d "$kernelDir/parport" ] && cp -r "$kernelDir/parport" "$root/parport"
chmod 0755 "$root/init" "$root/bin/busybox" "$root/bin/kelvara-guest"
# kelvara run on the guest's own ports: the tool with its run helpers (where the build tree
# has them, beside it in run/), Debian's outb, and the script it runs.
programs=("$guest")
if [ -n "$kelvaraTool" ] && [ -x "$kelvaraTool" ] && command -v outb >/dev/null; then
  cp "$kelvaraTool" "$root/bin/kelvara"
  mkdir -p "$root/bin/run/x86_64"
  cp "$(dirname "$kelvaraTool")/run/kelvara-run-tracer" "$root/bin/run/"
  cp "$(dirname "$kelvaraTool")/run/x86_64/libkelvara-run-trap.so" "$root/bin/run/x86_64/"
  cp "$(command -v outb)" "$root/bin/outb"
  cp "$(command -v inb)" "$root/bin/inb"
  cp "$here/run_lpt.sh" "$root/run_lpt.sh"
  programs+=("$kelvaraTool" "$root/bin/run/x86_64/libkelvara-run-trap.so" "$root/bin/run/kelvara-run-tracer"
             "$(command -v outb)")
fi
# "libx.so => /path/libx.so (0x...)" and the loader's "/lib64/ld-linux-x86-64.so.2 (0x...)".
libraries=$(for program in "${programs[@]}"; do ldd "$program"; done |
  awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | sort -u)
for library in $libraries; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"
stage "initramfs packed"

# --- The run --------------------------------------------------------------------------------
# COM1 is the console; COM2 (0x2F8, IRQ 3) exists for the interrupt tests and sends nowhere.
# LPT1 (0x378, IRQ 7) prints to DIR/lpt.out.
status=0
timeout 300 qemu-system-x86_64 \
  -machine pc,pcspk-audiodev=snd0 -accel tcg -cpu max -smp 2 -m 512 \
  -display none -no-reboot -nic none \
  -serial "file:$work/console.log" -serial null \
  -parallel "file:$work/lpt.out" \
  -audiodev "wav,id=snd0,path=$work/speaker.wav" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -kernel "$vmlinux" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 loglevel=1 panic=-1 oops=panic panic_on_warn=1" \
  > "$work/qemu.log" 2>&1 || status=$?
stage "guest ended with status $status"

touch "$work/console.log"
if ! grep -aq 'KELVARA-GUEST start' "$work/console.log"; then
  if ! [ -s "$work/console.log" ]; then
    cat "$work/qemu.log"
    skip "QEMU could not run the guest: $(head -c 300 "$work/qemu.log")"
  fi
  tail -40 "$work/console.log"
  fail "the guest did not start its tests"
fi
# isa-debug-exit makes QEMU exit with (code << 1) | 1.
case $status in
  1) echo "guest: every command passed" ;;
  3) echo "guest: some checks failed (see the hw checks)" ;;
  124) tail -40 "$work/console.log"; fail "the guest did not finish within 300 s" ;;
  *) tail -40 "$work/console.log"; fail "the guest died (status $status: a kernel panic, or init ended)" ;;
esac
grep -aq KELVARA-GUEST-DONE "$work/console.log" || fail "the guest did not report its end"
echo "$status" > "$work/status"
grep -a '^KELVARA-CHECK .* FAIL' "$work/console.log" | tr -d '\r' || true
stage "done"
