#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the bytes the emulated PC's LPT1 printed to its file against the block the guest's
# lpt scenario (and kelvara run's program, when the guest had the tool) says it sent, byte for
# byte.
#
#   lpt_file.sh WORK
#
# Skips (77) when the guest run was skipped.
set -euo pipefail
work=$1

if [ -f "$work/skipped" ]; then
  echo "hw tests skipped: $(cat "$work/skipped")"
  exit 77
fi
[ -f "$work/status" ] || { echo "the guest did not run to its end: see hw.guest"; exit 1; }

expected=$(tr -d '\r' < "$work/console.log" | awk '$1 == "KELVARA-VALUE" && $2 == "lpt" && $3 == "expected-hex" {print $4}')
[ -n "$expected" ] || { echo "the guest's lpt scenario reported no expected-hex"; exit 1; }
# kelvara run's program printed after the lpt scenario, where the guest had the tool.
expected=$expected$(tr -d '\r' < "$work/console.log" | awk '$1 == "KELVARA-VALUE" && $2 == "run-hw" && $3 == "expected-hex" {print $4}')
[ -f "$work/lpt.out" ] || { echo "the emulator left no $work/lpt.out"; exit 1; }
printed=$(od -An -v -tx1 "$work/lpt.out" | tr -d ' \n')
echo "expected $(( ${#expected} / 2 )) bytes, the emulator's file holds $(( ${#printed} / 2 ))"
if [ "$printed" != "$expected" ]; then
  echo "expected: $expected"
  echo "printed:  $printed"
  exit 1
fi
echo "lpt.out holds the block, byte for byte"
