#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the scenarios on the simulated PC and compares their values with the emulated PC's.
#
#   compare.sh WORK SIM TONES DIFFERENCES
#
# SIM is kelvara_hw_sim, TONES kelvara_hw_tones; DIFFERENCES lists the documented differences
# (sim_differences.txt). Every value the emulated PC reported for a scenario the simulated PC
# runs is compared: equal, or for the measured tone frequencies within 1 % of each other's
# nominal frequency. Prints one line per value; fails on a difference that is not documented,
# and on a documented one that no longer occurs (the list must stay true), except for those
# marked as depending on timing. Skips (77) when the
# guest run was skipped. The simulated PC's "irq" is compared with the emulated PC's
# "irq-same-cpu" run.
set -euo pipefail
work=$1 sim=$2 tones=$3 differences=$4

if [ -f "$work/skipped" ]; then
  echo "hw tests skipped: $(cat "$work/skipped")"
  exit 77
fi
[ -f "$work/status" ] || { echo "the guest did not run to its end: see hw.guest"; exit 1; }

"$sim" "$work/sim-speaker.wav" "$work/sim-lpt.out" > "$work/sim.log"
# What the simulated PC's printer took must be what the emulator's port printed.
# The emulator's file goes on with what kelvara run's program printed after the scenario
# (checked by lpt_file.sh): the scenario's part is compared.
if [ -s "$work/sim-lpt.out" ] && cmp -n "$(stat -c %s "$work/sim-lpt.out")" "$work/lpt.out" "$work/sim-lpt.out"; then
  echo "lpt: the simulated printer's file and the emulator's are the same"
else
  echo "lpt: the simulated printer's file differs from the emulator's"
  exit 1
fi
{ "$tones" "$work/sim-speaker.wav" --tolerance 1 440 1000 || true; } >> "$work/sim.log"
{ tr -d '\r' < "$work/console.log"
  "$tones" "$work/speaker.wav" --tolerance 1 440 1000 || true; } > "$work/guest.log"

awk -v differencesFile="$differences" '
  function key(s, k) { return s " " k }
  function valueOf(line,   n, i, v) {  # everything after "KELVARA-VALUE scenario key "
    n = split(line, f, " ")
    v = f[4]
    for (i = 5; i <= n; i++) v = v " " f[i]
    return v
  }
  BEGIN {
    while ((getline line < differencesFile) > 0) {
      if (line ~ /^#/ || line ~ /^[ \t]*$/) continue
      split(line, f, " ")
      reason = line
      sub(/^[^ ]+ [^ ]+ /, "", reason)
      documented[key(f[1], f[2])] = reason
      if (reason !~ /^~/) used[key(f[1], f[2])] = 0
    }
    map["irq"] = "irq-same-cpu"
  }
  FILENAME == ARGV[1] && /^KELVARA-VALUE / {
    if (!(key($2, $3) in guest)) guestOrder[++guestCount] = key($2, $3)
    guest[key($2, $3)] = valueOf($0)
    next
  }
  FILENAME == ARGV[2] && /^KELVARA-VALUE / {
    s = $2; k = $3; v = valueOf($0)
    if (!(s in scenarios)) { scenarios[s] = 1; order[++count] = s }
    simulated[key(s, k)] = v
    next
  }
  END {
    failures = 0
    for (i = 1; i <= count; i++) {
      s = order[i]
      g = (s in map) ? map[s] : s
      for (j = 1; j <= guestCount; j++) {
        gk = guestOrder[j]
        split(gk, parts, " ")
        if (parts[1] != g) continue
        k = parts[2]
        gv = guest[gk]
        sv = (key(s, k) in simulated) ? simulated[key(s, k)] : "(none)"
        same = (gv == sv)
        if (!same && k ~ /^measured-/ && sv != "(none)") {
          nominal = substr(k, 10) + 0
          same = (gv - sv < nominal / 100 && sv - gv < nominal / 100)
        }
        if (same) {
          verdict = "same"
        } else if (key(s, k) in documented) {
          verdict = "documented: " documented[key(s, k)]
          if (key(s, k) in used) used[key(s, k)] = 1
        } else {
          verdict = "DIFFERENT"
          failures++
        }
        printf "%-6s %-40s emulated %-24s simulated %-24s %s\n", s, k, gv, sv, verdict
      }
    }
    for (d in used) {
      if (!used[d]) {
        printf "documented difference no longer seen: %s\n", d
        failures++
      }
    }
    printf "%d undocumented or stale difference(s)\n", failures
    exit failures == 0 ? 0 : 1
  }
' "$work/guest.log" "$work/sim.log"
