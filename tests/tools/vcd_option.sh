#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --vcd on the tool: the irq command over COM1 records a file that sigrok-cli decodes to the bytes
# the command sent, with the interrupts on IRQ 4; a run stopped by SIGTERM leaves a complete file;
# a path that cannot be written fails first, and one that fails later fails the command.
set -euo pipefail
kelvara=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

report=$("$kelvara" irq 4 --uart com1 --bytes 3 --vcd run.vcd)
grep -q '^  kelvara irq 4 --uart com1 --bytes 3 --vcd run.vcd$' run.vcd || { echo "no scenario"; exit 1; }
# The pulses on the controller's input 4, by the identifier code its declaration gives, equal
# the bytes sent and the interrupts the command reports: one transmitter interrupt a byte.
code=$(awk '$1 == "$scope" {scope = $3} $1 == "$var" && scope == "pic" && $5 == "IRQ4" {print $4; exit}' run.vcd)
[ -n "$code" ] || { echo "no IRQ4 in the pic scope"; exit 1; }
rises=$(sed '1,/\$enddefinitions/d' run.vcd | sed '1,/^\$end$/d' | awk -v c="1$code" '$0 == c {n++} END {print n+0}')
driven=$(sed -n 's/^IRQ 4: \([0-9]*\) interrupts\? driven.*/\1/p' <<<"$report")
[ "$rises" -eq 3 ] || { echo "IRQ 4 pulses: $rises"; exit 1; }
[ "$driven" = "$rises" ] || { echo "the command reports '$report', the file $rises pulses"; exit 1; }

# The clock's interrupts the command reports driven are the pulses on the controller's input 8.
report=$("$kelvara" irq 8 --rtc 1024 --for 50 --vcd rtc.vcd)
code=$(awk '$1 == "$scope" {scope = $3} $1 == "$var" && scope == "pic" && $5 == "IRQ8" {print $4; exit}' rtc.vcd)
rises=$(sed '1,/\$enddefinitions/d' rtc.vcd | sed '1,/^\$end$/d' | awk -v c="1$code" '$0 == c {n++} END {print n+0}')
driven=$(sed -n 's/^IRQ 8: \([0-9]*\) interrupts\? driven.*/\1/p' <<<"$report")
[ "$rises" -gt 0 ] && [ "$driven" = "$rises" ] ||
  { echo "the command reports '$report', the file $rises pulses on IRQ 8"; exit 1; }

# Stopped by SIGTERM, a recording of the clock's interrupts ends complete, at its last time, and
# its waits of the hook event are the events the command counted.
"$kelvara" irq 8 --rtc 1024 --for 600000 --vcd term.vcd >term.out 2>/dev/null &
pid=$!
# Stopped once the clock interrupts: a few hundred timestamps into the run, past its set-up.
for _ in $(seq 300); do [ "$(grep -c '^#' term.vcd 2>/dev/null || true)" -gt 200 ] && break; sleep 0.1; done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || { echo "SIGTERM: status $status: $(cat term.out)"; exit 1; }
# Complete: flushed to a whole last line, a timestamp or a value change, not cut in a buffer.
[ "$(tail -c1 term.vcd | od -An -c | tr -d ' ')" = '\n' ] &&
  tail -1 term.vcd | grep -Eq '^(#[0-9]+|[01xz][^ ]+|[rb][^ ]+ [^ ]+)$' ||
  { echo "SIGTERM: the file ends with '$(tail -3 term.vcd | tr '\n' ' ')'"; exit 1; }
var() { awk -v n="$2" '$1 == "$var" && $5 == n {print $4; exit}' "$1"; }
fired() { sed '1,/\$enddefinitions/d' "$1" | sed '1,/^\$end$/d' | grep -cxF "1$(var "$1" "$2")" || true; }
counted=$(sed -n 's/.* \([0-9]*\) counted events\?.*/\1/p' term.out)
waits=$(fired term.vcd event_consumed)
[ -n "$counted" ] && [ "$waits" = "$counted" ] || { echo "waits $waits, the command: $(cat term.out)"; exit 1; }
[ "$(fired term.vcd rtc_PF)" -gt 0 ] || { echo "no periodic flag"; exit 1; }

status=0
"$kelvara" irq 4 --uart com1 --bytes 3 --vcd /nonexistent-dir/run.vcd >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] || { echo "bad path: status $status"; exit 1; }
grep -q "cannot write the VCD file /nonexistent-dir/run.vcd" err || { cat err; exit 1; }

# A recording that cannot be written fails the command with the reason, however the write
# fails: a device that takes no bytes, and a regular file cut off by the file-size limit (its
# signal ignored, so that the write fails with EFBIG), which is removed rather than left looking
# like a whole recording.
status=0
"$kelvara" --vcd /dev/full irq 8 --rtc 8192 --for 50 >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] || { echo "/dev/full: status $status"; exit 1; }
grep -q "cannot write the VCD file /dev/full: No space left on device" err || { cat err; exit 1; }
status=0
(trap '' XFSZ; ulimit -f 4; exec "$kelvara" --vcd cut.vcd irq 8 --rtc 8192 --for 100) >/dev/null 2>err ||
  status=$?
[ "$status" -eq 1 ] || { echo "file-size limit: status $status"; exit 1; }
grep -q "cannot write the VCD file cut.vcd: File too large" err || { cat err; exit 1; }
[ ! -e cut.vcd ] || { echo "the incomplete cut.vcd was left behind"; exit 1; }

# A command that ends without asking for its status still says that its recording is lost.
"$kelvara" --vcd /dev/full run -- sh -c 'outb 0x80 1' >/dev/null 2>err || true
grep -q "cannot write the VCD file /dev/full: No space left on device" err || { cat err; exit 1; }

# A command that runs no machine refuses --vcd rather than ignore it; every other command's help
# names it.
for command in palette "convert in.txt out.dfm"; do
  status=0
  # shellcheck disable=SC2086
  "$kelvara" --vcd none.vcd $command >/dev/null 2>err || status=$?
  [ "$status" -eq 2 ] && grep -q -- "--vcd" err && [ ! -e none.vcd ] ||
    { echo "$command --vcd: status $status: $(cat err)"; exit 1; }
done
for command in inb outb console sound play irq lpt demo form; do
  "$kelvara" "$command" --help | grep -q -- "--vcd FILE" || { echo "$command --help lacks --vcd"; exit 1; }
done
"$kelvara" palette --help | grep -q -- "--vcd" && { echo "palette --help offers --vcd"; exit 1; }

if ! command -v sigrok-cli >/dev/null; then
  echo "sigrok-cli is not installed (scripts/deps.sh installs it): decoding skipped"
  exit 0
fi
decoded=$(sigrok-cli -I vcd:downsample=10 -i run.vcd -P uart:tx=com1_TX:baudrate=115200 \
  -A uart=tx-data 2>&1 | sed -n 's/^uart-1: //p' | tr '\n' ' ')
[ "$decoded" = "41 42 43 " ] || { echo "decoded: $decoded"; exit 1; }
echo "ok: decoded $decoded; IRQ 4 pulses $rises"
