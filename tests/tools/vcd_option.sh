#!/usr/bin/env bash
# --vcd on the tool: the irq command over COM1 records a file that sigrok-cli decodes to the bytes
# the command sent, with the interrupts on IRQ 4; a path that cannot be written fails first.
set -euo pipefail
kelvara=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

"$kelvara" irq 4 --uart com1 --bytes 3 --vcd run.vcd >/dev/null
grep -q '^  kelvara irq 4 --uart com1 --bytes 3 --vcd run.vcd$' run.vcd || { echo "no scenario"; exit 1; }
rises=$(awk '/^#/ {next} $0 == "1#" {n++} END {print n+0}' <(sed -n '/\$enddefinitions/,$p' run.vcd | sed '1,/\$end$/d'))
code=$(awk '$3 == "#" || $5 == "IRQ4" {print $4; exit}' <(grep '\$var' run.vcd))
[ "$code" = "#" ] || { echo "IRQ4 is not code #: $code"; exit 1; }
if [ "$rises" -lt 3 ]; then echo "IRQ 4 pulses: $rises"; exit 1; fi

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
