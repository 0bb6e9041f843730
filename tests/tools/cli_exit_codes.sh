#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool's exit statuses and its one-line errors: 0 on success, 1 when the driver cannot be
# opened or a console line failed, 2 for a usage error.
set -u
tool=$(realpath "$1")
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

# The number formats: decimal, 0x-hex, 0b-binary; a leading zero is refused, not read as octal.
expect 0 outb 0b10000000 0x55
expect 2 inb 010
out=$("$tool" inb 010 2>&1)
case "$out" in *"expects 0 to 65535, decimal, 0x-hex or 0b-binary (a leading 0 is refused"*) ;;
  *) echo "FAIL: inb 010 said '$out'"; fail=1 ;; esac
out=$("$tool" --version)
[ "$out" = "kelvara 1.0.0" ] || { echo "FAIL: --version said '$out'"; fail=1; }
# Each command's help shows its values' types and ranges in the error's words, and an example.
for command in inb outw console sound play irq demo palette form convert lpt "lpt print" \
  "lpt loopback" run; do
  out=$("$tool" $command --help)
  case "$out" in *"Example"*) ;; *) echo "FAIL: $command --help has no example"; fail=1 ;; esac
done
case "$("$tool" sound --help)" in *"FREQ NUMBER REQUIRED"*"1 to 65535, decimal, 0x-hex or 0b-binary"*) ;;
  *) echo "FAIL: sound --help does not show FREQ's type and range"; fail=1 ;; esac
# Below 19 Hz the divisor wraps: the tone still plays, with a warning naming what sounds.
out=$("$tool" sound 18 1 2>&1 | head -n 1)
[ "$out" = "kelvara: warning: 18 Hz is below 19 Hz: the timer divisor 66288 wraps to 752, which sounds 1586.7 Hz" ] \
  || { echo "FAIL: sound 18 said '$out'"; fail=1; }
# Tones on the simulated PC with neither --wav nor --play go nowhere, and the tool says so and
# how to hear or keep them; recorded, they do not.
for command in "sound 440 10" "play 523:10 0:5 659:10"; do
  # shellcheck disable=SC2086
  out=$("$tool" $command 2>&1 >/dev/null)
  rc=$?
  [ $rc = 0 ] && [[ $out == *"go nowhere"*"--play"*"--wav FILE"* ]] ||
    { echo "FAIL: $command without --wav or --play exited $rc, said '$out'"; fail=1; }
  wav=$(mktemp --suffix=.wav)
  # shellcheck disable=SC2086
  out=$("$tool" $command --wav "$wav" 2>&1 >/dev/null)
  rm -f "$wav"
  [ -z "$out" ] || { echo "FAIL: $command --wav said '$out'"; fail=1; }
done
out=$(printf 'OpenDriver\n' | "$tool" console 2>&1 >/dev/null)
[ -z "$out" ] || { echo "FAIL: a console that sounds nothing said '$out'"; fail=1; }
# A recording that cannot be written fails the command before any tone; an empty name is refused.
for command in "sound 440 100" "play 440:100"; do
  out=$("$tool" --trace $command --wav /nonexistent/x.wav 2>&1)
  rc=$?
  [ $rc = 1 ] || { echo "FAIL: $command --wav /nonexistent exited $rc"; fail=1; }
  case "$out" in "kelvara: --wav: "*) ;; *) echo "FAIL: $command --wav /nonexistent said '$out'"; fail=1 ;; esac
  expect 2 $command --wav ""
done
# WAV data size from the file's data chunk, and whether it covers the rest of the file.
wav_data_ok() {
  local off size total
  off=$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)
  [ -n "$off" ] || return 1
  size=$(od -An -tu4 -j $((off + 4)) -N4 "$1" | tr -d ' ')
  total=$(stat -c %s "$1")
  [ "$size" -gt 0 ] && [ $((off + 8 + size)) = "$total" ]
}
# The console records its Sound lines with --wav.
wav=$(mktemp --suffix=.wav)
printf 'OpenDriver\nSound 440 30\n' | "$tool" console --wav "$wav" >/dev/null 2>&1 \
  && wav_data_ok "$wav" || { echo "FAIL: console --wav recorded nothing whole"; fail=1; }
rm -f "$wav"
# Ctrl-C during the demo's tune still leaves a whole kelvara-demo.wav.
demo_dir=$(mktemp -d)
(cd "$demo_dir" && exec "$tool" demo >"$demo_dir/out" 2>&1) &
pid=$!
for _ in $(seq 100); do grep -q '^== A tune' "$demo_dir/out" && break; sleep 0.05; done
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
[ $rc = 130 ] || { echo "FAIL: demo after SIGINT exited $rc"; fail=1; }
wav_data_ok "$demo_dir/kelvara-demo.wav" || { echo "FAIL: demo's WAV not finished after SIGINT"; fail=1; }
rm -rf "$demo_dir"
# irq's report agrees with itself: the handler calls are the initial signal's and the
# interrupts', the interrupts that got no call of their own are those said to have merged, none
# are said to have merged when every one had its call, and the counted events are the calls.
check_irq_report() {  # check_irq_report ARGS...: runs irq ARGS and checks its report
  local out driven calls for_interrupts merged counted
  out=$("$tool" irq "$@" 2>/dev/null)
  driven=$(sed -n 's/^IRQ [0-9]*: \([0-9]*\) interrupts\{0,1\} driven.*/\1/p' <<<"$out")
  calls=$(sed -n 's/.* \([0-9]*\) handler calls\{0,1\} (1 for the event.s initial signal, \([0-9]*\) for interrupts.*/\1 \2/p' <<<"$out")
  for_interrupts=${calls#* }
  calls=${calls% *}
  merged=$(sed -n 's/.*: \([0-9]*\) interrupts\{0,1\} came while the event was still signalled.*/\1/p' <<<"$out")
  counted=$(sed -n 's/.* \([0-9]*\) counted events\{0,1\}, one a handler call$/\1/p' <<<"$out")
  if [ -z "$driven" ] || [ -z "$calls" ] || [ -z "$counted" ]; then
    echo "FAIL: irq $*: the report '$out' lacks a figure"; fail=1; return
  fi
  # A source on another line drives none on the hooked one.
  local reached=$driven
  grep -q "driven on IRQ" <<<"$out" && reached=0
  [ "$calls" -eq $((for_interrupts + 1)) ] || { echo "FAIL: irq $*: '$out': calls do not add up"; fail=1; }
  [ "$counted" -eq "$calls" ] || { echo "FAIL: irq $*: '$out': counted events are not the calls"; fail=1; }
  if [ "$for_interrupts" -lt "$reached" ]; then
    [ "${merged:-0}" -eq $((reached - for_interrupts)) ] ||
      { echo "FAIL: irq $*: '$out': merged interrupts do not add up"; fail=1; }
  else
    [ -z "$merged" ] || { echo "FAIL: irq $*: '$out': every interrupt had its call, yet some merged"; fail=1; }
  fi
}
check_irq_report 4 --uart com1 --bytes 10
check_irq_report 8 --rtc 1024 --for 100
check_irq_report 5 --simulate 3
check_irq_report 3 --uart com1 --bytes 3
out=$("$tool" irq 3 --uart com1 --bytes 3 2>&1)
case "$out" in "kelvara: warning: COM1 interrupts on IRQ 4, not IRQ 3"*$'\n'"IRQ 3: 3 interrupts driven on IRQ 4, 1 handler call (1 for the event's initial signal, 0 for interrupts), 1 counted event, one a handler call") ;;
  *) echo "FAIL: irq 3 --uart com1 said '$out'"; fail=1 ;; esac
# Stopped early, irq reports the interrupts the clock really drove, not the 61440 planned.
irq_out=$(mktemp)
"$tool" irq 8 --rtc 1024 --for 60000 >"$irq_out" 2>&1 &
pid=$!
sleep 1
kill -INT $pid
wait $pid
rc=$?
driven=$(sed -n 's/^IRQ 8: \([0-9]*\) interrupts\? driven.*/\1/p' "$irq_out")
[ $rc = 130 ] || { echo "FAIL: irq after SIGINT exited $rc"; fail=1; }
[ -n "$driven" ] && [ "$driven" -gt 0 ] && [ "$driven" -lt 61440 ] \
  || { echo "FAIL: irq after SIGINT said '$(cat "$irq_out")'"; fail=1; }
grep -q '^kelvara: stopped by SIGINT' "$irq_out" || { echo "FAIL: irq did not say it was stopped"; fail=1; }
rm -f "$irq_out"
# Folders, endless input and a form whose driver does not open are errors, not silence.
expect 1 console /
expect 1 form /
expect 1 console /dev/zero
# Under a memory limit where the build allows one (a sanitizer's shadow memory does not).
limit="ulimit -v 1000000"
out=$(eval "$limit"; "$tool" --version 2>/dev/null) && [ -n "$out" ] || limit=true
out=$(eval "$limit"; timeout 20 "$tool" console /dev/zero 2>&1 >/dev/null)
[ "$out" = "line 1: longer than 1048576 bytes; not a console script, the console stops" ] \
  || { echo "FAIL: console /dev/zero said '$out'"; fail=1; }
form=$(mktemp)
printf 'object Kelvara1: TKelvara\n  Active = True\nend\n' >"$form"
expect 0 form "$form"
expect 1 --machine none form "$form"
rm -f "$form"
expect 2 play 440:100 bad
# Messages a person reads: each failed open says why, in the system's words, not a library's;
# a form file's parse error names the file and the line; a usage error points at the help of
# the command it was given to; a console port request without a driver says so.
msg_dir=$(mktemp -d)
mkdir "$msg_dir/folder"
printf 'object K: TKelvara\n  Active = True\n' >"$msg_dir/cut.txt"
check_message() {  # check_message WANT ARGS...: kelvara ARGS prints WANT (a glob) on stderr
  local want=$1 err
  shift
  err=$(cd "$msg_dir" && "$tool" "$@" 2>&1 >/dev/null)
  # shellcheck disable=SC2053
  [[ $err == $want ]] || { echo "FAIL: kelvara $* said '$err', want '$want'"; fail=1; }
}
check_message "kelvara: cannot read 'folder': it is a folder" lpt print folder --printer out.txt
check_message "kelvara: --wav: cannot create /nonexistent/x.wav: No such file or directory" \
  sound 440 10 --wav /nonexistent/x.wav
check_message "kelvara: cannot read 'none.txt': No such file or directory" form none.txt
check_message "kelvara: cut.txt: line 3: *" form cut.txt
check_message "kelvara: cut.txt: line 3: *" convert cut.txt out.dfm
check_message "kelvara: cannot write '/nonexistent/x.bmp': No such file or directory" \
  palette --bitmap /nonexistent/x.bmp
check_message "kelvara: * (see kelvara irq --help)" irq 4 --bogus
check_message "kelvara: * (see kelvara lpt print --help)" lpt print
check_message "kelvara: * (see kelvara --help)" frobnicate
out=$(printf 'ReadByte 0x80\nOpenDriver\nReadByte 0x80\n' | "$tool" console 2>&1 >/dev/null; echo "rc=$?")
[ "$out" = $'line 1: ReadByte: no driver is open (OpenDriver opens it), so the request fails\nrc=0' ] ||
  { echo "FAIL: a console read without a driver said '$out'"; fail=1; }
rm -rf "$msg_dir"

[ $fail = 0 ] && echo "all exit codes as expected"
exit $fail
