#!/usr/bin/env bash
# The tool's exit statuses and its one-line errors: 0 on success, 1 when the driver cannot be
# opened or a console line failed, 2 for a usage error.
set -u
tool=$1
fail=0
expect() {
  local want=$1; shift
  local err
  err=$("$tool" "$@" 2>&1 >/dev/null)
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: kelvara $* exited $got, want $want (stderr: $err)"; fail=1
  fi
}
expect 0 outb 0x80 0x55
expect 0 inl 0x80
expect 1 --machine none inb 0x61
expect 2 inb 0x10000
expect 2 outb 0x80 256
expect 2 outw 0x80 0x1ffff
expect 2 inb nonsense
expect 2 --machine mars inb 0x61
expect 2 frobnicate
out=$("$tool" --machine none inb 0x61 2>&1)
[ "$out" = 'Error: Unable open file "kelvara.vxd"' ] || { echo "FAIL: message was '$out'"; fail=1; }
out=$("$tool" --trace inb 0x80 2>&1 >/dev/null)
[ "$out" = 'rq 5 in 00000080 00000000 out 00000000 00000000 ok' ] || { echo "FAIL: trace was '$out'"; fail=1; }
out=$(printf 'OpenDriver\nbogus\n' | "$tool" console 2>&1 >/dev/null; echo "rc=$?")
[ "$out" = $'line 2: unknown command \'bogus\'\nrc=1' ] || { echo "FAIL: console said '$out'"; fail=1; }
# A signal in the middle of a tone ends it with the speaker switched off, for each stop signal,
# whether the tone comes from sound or from a console line.
scratch=$(mktemp -d)
for how in sound console; do
  for sig in INT TERM HUP QUIT; do
    trace=$scratch/trace
    if [ $how = sound ]; then
      "$tool" --trace sound 440 60000 2>"$trace" &
      pid=$!
    else
      # The console's input stays open: only the signal ends the run.
      mkfifo "$scratch/in"
      "$tool" --trace console <"$scratch/in" >/dev/null 2>"$trace" &
      pid=$!
      exec 3>"$scratch/in"
      printf 'OpenDriver\nSound 440 60000\n' >&3
    fi
    for _ in $(seq 100); do grep -q '^rq 6 in 00000042 0000000a' "$trace" && break; sleep 0.05; done
    kill -$sig $pid
    wait $pid
    rc=$?
    if [ $how = console ]; then exec 3>&-; rm -f "$scratch/in"; fi
    want=$(( 128 + $(kill -l $sig) ))
    last=$(grep '^rq' "$trace" | tail -n 1)
    [ $rc = $want ] || { echo "FAIL: $how SIG$sig exit $rc, want $want"; fail=1; }
    case "$last" in
      "rq 6 in 00000061 "*) bits=$(( 0x${last:18:8} & 3 ));
        [ $bits = 0 ] || { echo "FAIL: speaker left on after $how SIG$sig: $last"; fail=1; } ;;
      *) echo "FAIL: last request after $how SIG$sig was '$last'"; fail=1 ;;
    esac
  done
done
rm -rf "$scratch"
wav=$(mktemp --suffix=.wav)
out=$("$tool" sound 440 20 --wav "$wav" 2>&1)
case "$out" in "speaker recorded to $wav ("*) ;; *) echo "FAIL: sound --wav said '$out'"; fail=1 ;; esac
[ "$(head -c 4 "$wav")" = RIFF ] && [ "$(stat -c %s "$wav")" -gt 1000 ] \
  || { echo "FAIL: no WAV recording in $wav"; fail=1; }
rm -f "$wav"
# The hook on the simulated PC, driven by COM2 and by simulated interrupts (counts may collapse,
# so only their presence is checked here; the component tests count them exactly).
out=$("$tool" irq 3 --uart com2 --bytes 4)
case "$out" in "IRQ 3: 4 interrupts driven, "[1-9]*) ;; *) echo "FAIL: irq said '$out'"; fail=1 ;; esac
out=$("$tool" irq 5 --simulate 2)
case "$out" in "IRQ 5: 2 interrupts driven, "[1-9]*) ;; *) echo "FAIL: irq said '$out'"; fail=1 ;; esac
expect 2 irq 2 --simulate 1
expect 2 irq 4 --rtc 1000 --for 10
expect 2 irq 4
out=$("$tool" demo 2>&1) || { echo "FAIL: demo exited $?: $out"; fail=1; }
rm -f kelvara-demo.wav
# This PC's own ports: a read works, or the failure says why after the component's message.
out=$("$tool" --machine hw inb 0x80 2>&1)
case $? in
  0) ;;
  1) case "$out" in 'Error: Unable open file "kelvara.vxd"'$'\n'?*) ;;
       *) echo "FAIL: --machine hw failed without a reason: '$out'"; fail=1 ;; esac ;;
  *) echo "FAIL: --machine hw exited oddly: '$out'"; fail=1 ;;
esac
expect 2 sound 0 100
expect 2 play 440:100 bad
[ $fail = 0 ] && echo "all exit codes as expected"
exit $fail
