#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kelvara run end to end: programs that execute port instructions themselves (our own test
# programs in every kind, and Debian's ioport tools) reach the simulated PC; their own faults
# stay theirs; statuses and signals are the program's; what cannot start says why.
#   run_cli.sh TOOL DIR   DIR holds the test programs (tests/tools/run/CMakeLists.txt)
set -u
tool=$1
dir=$2
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# want_status WANT LABEL COMMAND...: runs COMMAND, keeping its output in $out.
want_status() {
  local want=$1 label=$2; shift 2
  out=$("$@" 2>"$scratch/err")
  local got=$?
  err=$(cat "$scratch/err")
  if [ "$got" != "$want" ]; then
    echo "FAIL: $label: exited $got, want $want (out: $out; err: $err)"; fail=1; return 1
  fi
  return 0
}

# Every instruction form, in every kind of program there is here.
for kind in 64 32 static64 static32; do
  program=$dir/port_forms_$kind
  [ -x "$program" ] || { echo "skipped: port_forms_$kind (no 32-bit compiler)"; continue; }
  want_status 0 "port forms ($kind)" "$tool" run "$program" &&
    { grep -q ": 0 failed" <<<"$out" || { echo "FAIL: port forms ($kind): $out"; fail=1; }; }
done

# The program's own SIGSEGV handling.
for kind in 64 32 static64; do
  program=$dir/own_faults_$kind
  [ -x "$program" ] || continue
  extra=()
  # Blocking SIGSEGV around port accesses keeps the handler only where the trap library is.
  [ "$kind" != static64 ] && extra=(blocked)
  want_status 0 "own handler ($kind)" "$tool" run "$program" handler "${extra[@]}" &&
    { grep -q "3 faults, ok" <<<"$out" || { echo "FAIL: own handler ($kind): $out"; fail=1; }; }
  for mode in crash reset cli; do
    want_status 139 "$mode ($kind)" "$tool" run "$program" "$mode"
  done
  want_status 139 "crash through a shell ($kind)" "$tool" run -- sh -c "$program crash"
done

# Threads at once, each on its own device.
for kind in 64 32 static64; do
  program=$dir/threads_$kind
  [ -x "$program" ] || continue
  rounds=20000
  [ "$kind" = static64 ] && rounds=2000  # each access a ptrace stop
  want_status 0 "threads ($kind)" "$tool" run "$program" $rounds &&
    { grep -q " 0 wrong answers" <<<"$out" || { echo "FAIL: threads ($kind): $out"; fail=1; }; }
done

# Debian's ioport tools: one PC for a whole process tree, and the host bridge's id.
if command -v outb >/dev/null && command -v inb >/dev/null; then
  want_status 0 "ioport: latch across processes" "$tool" run -- sh -c 'outb 0x80 0x5a; inb 0x80' &&
    { [ "$out" = 90 ] || { echo "FAIL: the latch read '$out' across processes, want 90"; fail=1; }; }
  want_status 0 "ioport: host bridge" "$tool" run -- sh -c \
    'outl 0xcf8 0x80000000; inw --hex 0xcfc; inw --hex 0xcfe' &&
    { [ "$out" = $'8086\n1237' ] || { echo "FAIL: the host bridge read '$out'"; fail=1; }; }
  # The trace: the program's process and instruction address before each request line.
  want_status 0 "ioport: trace" "$tool" run --trace outb 0x80 0x5a &&
    { grep -Eq '^pid [0-9]+ at 0x[0-9a-f]+ rq 6 in 00000080 0000005a out - - ok$' <<<"$err" ||
        { echo "FAIL: trace line: $err"; fail=1; }; }
  # No driver: the access ends the program, with the instruction named.
  want_status 139 "ioport: no driver" "$tool" --machine none run outb 0x80 1 &&
    { grep -Eq 'process [0-9]+ at 0x[0-9a-f]+ \(ee\): the port driver did not open' <<<"$err" ||
        { echo "FAIL: no-driver message: $err"; fail=1; }; }
else
  echo "skipped: Debian's ioport (inb, outb) is not installed"
fi
# No driver, a static program: the tracer ends it the same way.
want_status 139 "no driver, traced" "$tool" --machine none run "$dir/port_forms_static64" &&
  { grep -Eq 'process [0-9]+ at 0x[0-9a-f]+ \(e6 80\): the port driver did not open' <<<"$err" ||
      { echo "FAIL: traced no-driver message: $err"; fail=1; }; }

# Statuses: the program's own, or 1 with a reason when it cannot start, 2 for usage.
want_status 7 "the program's status" "$tool" run -- sh -c 'exit 7'
want_status 143 "a signal that ends the program" "$tool" run -- sh -c 'kill -TERM $$'
want_status 2 "no program" "$tool" run
want_status 1 "missing program" "$tool" run "$scratch/nothing" &&
  { grep -q "no such file" <<<"$err" || { echo "FAIL: missing: $err"; fail=1; }; }
want_status 1 "not on PATH" "$tool" run kelvara-no-such-program &&
  { grep -q "not found on PATH" <<<"$err" || { echo "FAIL: not on PATH: $err"; fail=1; }; }
printf 'data\n' > "$scratch/plain"
want_status 1 "not executable" "$tool" run "$scratch/plain" &&
  { grep -q "not executable" <<<"$err" || { echo "FAIL: not executable: $err"; fail=1; }; }
cp /bin/true "$scratch/arm"
printf '\xb7' | dd of="$scratch/arm" bs=1 seek=18 conv=notrunc status=none  # e_machine: AArch64
want_status 1 "another architecture" "$tool" run "$scratch/arm" &&
  { grep -q "another architecture" <<<"$err" || { echo "FAIL: architecture: $err"; fail=1; }; }

# A recording that cannot be written fails a run that went well, and keeps a failed program's
# status.
want_status 1 "an unwritable --vcd" "$tool" --vcd /dev/full run -- sh -c 'exit 0' &&
  { grep -q "cannot write the VCD file /dev/full" <<<"$err" || { echo "FAIL: --vcd: $err"; fail=1; }; }
want_status 5 "an unwritable --vcd, the program failing" "$tool" --vcd /dev/full run -- sh -c 'exit 5'

# A stop signal sent to the tool reaches the program.
"$tool" run -- sleep 30 &
pid=$!
sleep 0.5
kill -TERM $pid
wait $pid
got=$?
[ $got = 143 ] || { echo "FAIL: TERM to the tool gave $got, want 143"; fail=1; }

[ $fail = 0 ] && echo "kelvara run: all cases passed"
exit $fail
