#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Passes when the module the guest loaded is the one DKMS built: the srcversion the running
# kernel reports for kelvara equals that of DKMS's kelvara.ko.
#
#   check-dkms.sh WORK
set -euo pipefail
work=$1
if [ -f "$work/skipped" ]; then
  echo "hw tests skipped: $(cat "$work/skipped")"
  exit 77
fi
[ -f "$work/status" ] && [ -s "$work/dkms-srcversion" ] ||
  { echo "the guest did not run to its end: see hw.guest"; exit 1; }
built=$(cat "$work/dkms-srcversion")
loaded=$(tr -d '\r' < "$work/console.log" | sed -n 's/^KELVARA-VALUE dkms srcversion //p' | head -1)
echo "DKMS built srcversion $built; the guest loaded ${loaded:-nothing}"
[ -n "$loaded" ] && [ "$loaded" = "$built" ]
