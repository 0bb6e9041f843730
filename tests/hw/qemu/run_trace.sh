#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The trace of `kelvara run --machine hw` in the emulated PC against the same program's trace on
# the simulated PC: the same requests, line for line, once the process ids and instruction
# addresses (which differ from run to run) are set aside.
#
#   run_trace.sh WORK KELVARA SCRIPT
#
# Skips (77) when the guest run was skipped or Debian's ioport is not installed here.
set -euo pipefail
work=$1 tool=$2 script=$3

if [ -f "$work/skipped" ]; then
  echo "hw tests skipped: $(cat "$work/skipped")"
  exit 77
fi
[ -f "$work/status" ] || { echo "the guest did not run to its end: see hw.guest"; exit 1; }
command -v outb >/dev/null || { echo "skipped: Debian's ioport (outb) is not installed"; exit 77; }

normalize() { sed -E 's/^pid [0-9]+ at 0x[0-9a-f]+ /pid P at A /'; }
guest=$(tr -d '\r' < "$work/console.log" | sed -n 's/^KELVARA-RUN-TRACE //p' | normalize)
[ -n "$guest" ] || { echo "the guest printed no kelvara run trace"; exit 1; }
sim=$("$tool" --machine sim run --trace -- sh "$script" 2>&1 >/dev/null | normalize)
if [ "$guest" != "$sim" ]; then
  diff <(echo "$guest") <(echo "$sim") | head -20
  echo "the emulated PC's trace differs from the simulated PC's"
  exit 1
fi
echo "$(echo "$guest" | wc -l) requests, the same on the emulated and the simulated PC"
