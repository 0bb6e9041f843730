#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The lpt commands end to end: a file printed through the simulated LPT1, polled and by
# interrupt, arrives byte for byte; the loopback test passes; mistakes give the usage status 2
# and what cannot be done status 1, each with its one-line reason.
set -u
tool=$1
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/expect_status.sh"

head -c 5000 /dev/urandom > "$scratch/in.bin"
for how in polled irq; do
  extra=()
  [ $how = irq ] && extra=(--irq)
  out=$("$tool" lpt print "$scratch/in.bin" --printer "$scratch/$how.out" "${extra[@]}")
  rc=$?
  [ $rc = 0 ] || { echo "FAIL: lpt print ($how) exited $rc: $out"; fail=1; }
  cmp -s "$scratch/in.bin" "$scratch/$how.out" || { echo "FAIL: $how: the printer's file differs"; fail=1; }
  grep -q "5000 of 5000 bytes sent" <<<"$out" || { echo "FAIL: $how said '$out'"; fail=1; }
  if [ $how = irq ]; then
    grep -q "5000 interrupts" <<<"$out" || { echo "FAIL: irq said '$out'"; fail=1; }
  fi
done
: > "$scratch/empty"
"$tool" lpt print "$scratch/empty" --printer "$scratch/empty.out" >/dev/null ||
  { echo "FAIL: an empty file does not print"; fail=1; }
[ -f "$scratch/empty.out" ] && ! [ -s "$scratch/empty.out" ] || { echo "FAIL: empty.out"; fail=1; }

out=$("$tool" lpt loopback)
rc=$?
[ $rc = 0 ] && [ "$(grep -c '^PASS ' <<<"$out")" = 7 ] || { echo "FAIL: loopback ($rc): $out"; fail=1; }

expect 2 "needs --printer OUT" lpt print "$scratch/in.bin"
expect 2 "required" lpt print --printer "$scratch/x"
expect 2 "subcommand" lpt
expect 1 "cannot read '$scratch/missing'" lpt print "$scratch/missing" --printer "$scratch/x"
expect 1 "cannot open $scratch/no/dir" lpt print "$scratch/in.bin" --printer "$scratch/no/dir"
expect 1 "Unable open file" --machine none lpt loopback

out=$(printf 'OpenDriver\nattach lpt1 printer %s\nWriteByte 0x378 0x4B\nWriteByte 0x37A 0x0D\nWriteByte 0x37A 0x0C\nattach lpt1 none\nattach lpt9 none\n' \
  "$scratch/console.out" | "$tool" console 2>&1; echo "rc=$?")
[ "$(cat "$scratch/console.out")" = K ] || { echo "FAIL: the console's printer took '$(cat "$scratch/console.out")'"; fail=1; }
grep -q "line 7: attach: expects lpt1" <<<"$out" && grep -q "rc=1" <<<"$out" ||
  { echo "FAIL: console said '$out'"; fail=1; }
# --lpt1 puts the device on for any command: the loopback plug's status (0xF7 with the port's
# power-on lines) against an empty port's 0x7F, a printer taking a strobed byte.
[ "$("$tool" --lpt1 loopback inb 0x379)" = 0xf7 ] && [ "$("$tool" --lpt1 none inb 0x379)" = 0x7f ] ||
  { echo "FAIL: --lpt1 loopback/none read the wrong status"; fail=1; }
printf 'OpenDriver\nWriteByte 0x378 0x4A\nWriteByte 0x37A 0x0D\nWriteByte 0x37A 0x0C\n' |
  "$tool" console --lpt1 "printer:$scratch/option.out" >/dev/null
[ "$(cat "$scratch/option.out" 2>/dev/null)" = J ] || { echo "FAIL: --lpt1 printer took nothing"; fail=1; }
expect 2 "unknown device 'plotter'" --lpt1 plotter inb 0x379
expect 2 "a printer needs printer:FILE" --lpt1 printer: inb 0x379
expect 2 "use --machine sim" --machine hw --lpt1 loopback inb 0x379
expect 1 "cannot open $scratch/no/dir" --lpt1 "printer:$scratch/no/dir" inb 0x379
exit $fail
