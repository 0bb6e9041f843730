#!/usr/bin/env bash
# --vcd on the tool: the irq command over COM1 records a file that sigrok-cli decodes to the bytes
# the command sent, with the interrupts on IRQ 4; a path that cannot be written fails first.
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

status=0
"$kelvara" irq 4 --uart com1 --bytes 3 --vcd /nonexistent-dir/run.vcd >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] || { echo "bad path: status $status"; exit 1; }
grep -q "cannot write the VCD file /nonexistent-dir/run.vcd" err || { cat err; exit 1; }

if ! command -v sigrok-cli >/dev/null; then
  echo "sigrok-cli is not installed (scripts/deps.sh installs it): decoding skipped"
  exit 0
fi
decoded=$(sigrok-cli -I vcd:downsample=10 -i run.vcd -P uart:tx=com1_TX:baudrate=115200 \
  -A uart=tx-data 2>&1 | sed -n 's/^uart-1: //p' | tr '\n' ' ')
[ "$decoded" = "41 42 43 " ] || { echo "decoded: $decoded"; exit 1; }
echo "ok: decoded $decoded; IRQ 4 pulses $rises"
