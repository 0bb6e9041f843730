#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Judges one scenario of the guest's run from its console log.
#
#   check.sh WORK SCENARIO TONES
#
# Prints the scenario's report lines (those of SCENARIO and SCENARIO-*). Passes when there is at
# least one check and none failed. For "sound" it also measures the speaker recording with
# TONES (kelvara_hw_tones): 440 Hz then 1000 Hz, each within 1 %. Skips (77) when the guest run
# was skipped.
set -euo pipefail
work=$1 scenario=$2 tones=$3

if [ -f "$work/skipped" ]; then
  echo "hw tests skipped: $(cat "$work/skipped")"
  exit 77
fi
log=$work/console.log
[ -f "$work/status" ] || { echo "the guest did not run to its end: see hw.guest"; exit 1; }

lines=$(tr -d '\r' < "$log" | grep -aE "^KELVARA-(CHECK|VALUE) $scenario(-[a-z0-9-]+)? " || true)
if [ "$scenario" = sound ]; then
  measured=$("$tones" "$work/speaker.wav" --tolerance 1 440 1000) || true
  echo "$measured" | grep -v '^KELVARA-'
  lines=$(printf '%s\n%s\n' "$lines" "$(echo "$measured" | grep '^KELVARA-' || true)")
fi
echo "$lines" | grep -v '^$' || true

checks=$(echo "$lines" | grep -c '^KELVARA-CHECK' || true)
failed=$(echo "$lines" | grep -c '^KELVARA-CHECK .* FAIL' || true)
echo "$scenario: $checks checks, $failed failed"
[ "$checks" -gt 0 ] && [ "$failed" -eq 0 ]
