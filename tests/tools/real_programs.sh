#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Real programs on the simulated LPT1 under kelvara run: flashrom's rayer_spi programmer finds
# the flash chip, reads an image identical to the file, writes a new one and verifies it, and
# the file holds it afterwards; sigrok-cli's spi decoder reads flashrom's JEDEC ID command
# from the recording; LCDd's hd44780 driver (winamp wiring, 20x4) shows its server screen and
# a client's text at the rows the client asked for. Each program's time is printed.
# Usage: real_programs.sh TOOL [SANITIZED]: with SANITIZED set (a sanitizer build), flashrom
# only probes, as a whole read and write of the chip through a sanitized port server takes
# minutes. Exits 77 (skipped) when kelvara run, flashrom or LCDd is missing.
set -u
tool=$1
sanitized=${2:-}
fail=0
skip() { echo "skipped: $*"; exit 77; }
"$tool" run --help >/dev/null 2>&1 || skip "this kelvara has no run command"
command -v flashrom >/dev/null || skip "flashrom is not installed (scripts/deps.sh installs it)"
command -v LCDd >/dev/null || skip "LCDd is not installed (scripts/deps.sh installs lcdproc)"
scratch=$(mktemp -d)
lcdd=""
cleanup() { [ -n "$lcdd" ] && kill "$lcdd" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f s", b - a }'; }

# --- flashrom on a W25X10 (128 KiB: the smallest part keeps the run short).
head -c 131072 /dev/urandom > "$scratch/chip.bin"
cp "$scratch/chip.bin" "$scratch/old.bin"
start=$(now)
"$tool" --lpt1 "spi-flash:$scratch/chip.bin" --vcd "$scratch/probe.vcd" run -- flashrom -p rayer_spi \
  >"$scratch/probe.log" 2>&1
rc=$?
echo "flashrom probe: $(took "$start")"
[ $rc = 0 ] && grep -q 'Found Winbond flash chip "W25X10"' "$scratch/probe.log" ||
  { echo "FAIL: flashrom's probe ($rc): $(tail -5 "$scratch/probe.log")"; fail=1; }
if command -v sigrok-cli >/dev/null; then
  decoded=$(sigrok-cli -I vcd -i "$scratch/probe.vcd" \
    -P spi:clk=lpt1_SCK:mosi=lpt1_MOSI:miso=lpt1_MISO:cs=lpt1_nCS,spiflash -A spiflash 2>&1)
  grep -q "Command: Read identification (RDID)" <<<"$decoded" &&
    grep -q "Manufacturer ID: 0xef" <<<"$decoded" && grep -q "Device ID: 0x11" <<<"$decoded" ||
    { echo "FAIL: sigrok's spiflash decoder read: $(head -20 <<<"$decoded")"; fail=1; }
else
  echo "note: sigrok-cli is not installed: the recording's decode is not checked"
fi

if [ -n "$sanitized" ]; then
  echo "note: sanitized build: flashrom's read and write are left to the plain build"
else
  start=$(now)
  "$tool" --lpt1 "spi-flash:$scratch/chip.bin" run -- flashrom -p rayer_spi -r "$scratch/read.bin" \
    >"$scratch/read.log" 2>&1
  rc=$?
  echo "flashrom read of 128 KiB: $(took "$start")"
  [ $rc = 0 ] && cmp -s "$scratch/read.bin" "$scratch/old.bin" ||
    { echo "FAIL: flashrom's read ($rc) differs from the image: $(tail -3 "$scratch/read.log")"; fail=1; }
  head -c 131072 /dev/urandom > "$scratch/new.bin"
  start=$(now)
  "$tool" --lpt1 "spi-flash:$scratch/chip.bin" run -- flashrom -p rayer_spi -w "$scratch/new.bin" \
    >"$scratch/write.log" 2>&1
  rc=$?
  echo "flashrom write and verify of 128 KiB: $(took "$start")"
  [ $rc = 0 ] && grep -q "VERIFIED" "$scratch/write.log" ||
    { echo "FAIL: flashrom's write ($rc): $(tail -3 "$scratch/write.log")"; fail=1; }
  cmp -s "$scratch/chip.bin" "$scratch/new.bin" || { echo "FAIL: the image file lacks the new image"; fail=1; }
fi

# --- LCDd with a client. The server screen comes first (no client); the client's screen then
# takes the display with its text at rows 2 and 4.
port=$((20000 + RANDOM % 20000))
cat > "$scratch/LCDd.conf" <<CONF
[server]
DriverPath=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/lcdproc/
Driver=hd44780
Bind=127.0.0.1
Port=$port
ReportToSyslog=no
Foreground=yes
WaitTime=2
ServerScreen=on
[hd44780]
ConnectionType=winamp
Port=0x378
Size=20x4
CONF
rows=$scratch/rows.txt
start=$(now)
"$tool" --lpt1 lcd:20x4 --lcd-out "$rows" run -- LCDd -f -c "$scratch/LCDd.conf" \
  >"$scratch/lcdd.log" 2>&1 &
lcdd=$!
wait_rows() {  # wait_rows PATTERN: up to 20 s for the display to show it
  local i
  for ((i = 0; i < 200; i++)); do grep -q -- "$1" "$rows" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
wait_rows "LCDproc Server" && [ "$(sed -n 2p "$rows")" = "Clients: 0          " ] ||
  { echo "FAIL: no server screen: '$(cat "$rows" 2>/dev/null)' $(tail -3 "$scratch/lcdd.log")"; fail=1; }
echo "LCDd server screen: $(took "$start")"
if exec 5<>"/dev/tcp/127.0.0.1/$port"; then
  printf '%s\n' hello "client_set -name kelvara" "screen_add s" \
    "screen_set s -priority foreground -heartbeat off" "widget_add s a string" \
    "widget_set s a 3 2 {from a client}" "widget_add s b string" "widget_set s b 1 4 {row four}" >&5
  want=$(printf '%20s\n  from a client     \n%20s\nrow four            ' '' '')
  for ((i = 0; i < 200; i++)); do [ "$(cat "$rows")" = "$want" ] && break; sleep 0.1; done
  [ "$(cat "$rows")" = "$want" ] || { echo "FAIL: the client's screen shows '$(cat "$rows")'"; fail=1; }
  echo "LCDd client's screen: $(took "$start")"
  exec 5>&-
else
  echo "FAIL: LCDd does not listen on port $port: $(tail -3 "$scratch/lcdd.log")"; fail=1
fi
kill -TERM "$lcdd"; wait "$lcdd"; lcdd=""
grep -q "accesses came while the controller was busy" "$scratch/lcdd.log" &&
  { echo "FAIL: LCDd was told it does not wait: $(grep busy "$scratch/lcdd.log")"; fail=1; }
exit $fail
