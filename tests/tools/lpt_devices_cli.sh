#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The character display and the SPI flash on the simulated LPT1 end to end, driven by console
# scripts as display and flash programs drive them: what --lcd-out, --lcd-png and the console's
# lcd command show, the busy-time violations reported, the flash's ID through the recording
# (decoded by sigrok-cli when it is installed), a program that reaches the image file before a
# SIGKILL, and images refused before the run.
set -u
tool=$1
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/expect_status.sh"

# --- The display, winamp wiring: E on nSTROBE (control bit 0 inverted), RW on nAUTOFD (bit 1
# inverted), RS on nINIT (bit 2). Each byte: RS set with E low, the data, E high, E low.
lcd_byte() {  # lcd_byte RS VALUE [WAIT_MS]
  local rs=$(( $1 ? 0x04 : 0 ))
  printf 'WriteByte 0x37A 0x%02X\nWriteByte 0x378 %s\nWriteByte 0x37A 0x%02X\nWriteByte 0x37A 0x%02X\n' \
    $((rs | 3)) "$2" $((rs | 2)) $((rs | 3))
  [ -n "${3:-}" ] && printf 'wait %s\n' "$3"
  return 0
}
lcd_text() { local i; for ((i = 0; i < ${#1}; i++)); do lcd_byte 1 "$(printf '0x%02X' "'${1:i:1}")" 1; done; }
{
  echo OpenDriver
  lcd_byte 0 0x38 1; lcd_byte 0 0x0C 1; lcd_byte 0 0x06 1; lcd_byte 0 0x01 2
  lcd_text "Hello"
  lcd_byte 0 0xD4 1           # row 3 of a 20x4 display: DDRAM 0x54
  lcd_byte 1 0x5C 1           # the ROM's yen sign
  lcd_text "42"
  echo lcd
} > "$scratch/display.con"
out=$("$tool" --lpt1 lcd:20x4 --lcd-out "$scratch/rows.txt" --lcd-png "$scratch/display.png" \
  console "$scratch/display.con" 2>"$scratch/display.err")
rc=$?
want_rows=$(printf '%-20s\n%20s\n%20s\n¥42%17s' Hello '' '' '')  # printf pads bytes, ¥ is two
[ $rc = 0 ] || { echo "FAIL: the display script exited $rc: $(cat "$scratch/display.err")"; fail=1; }
[ "$(cat "$scratch/rows.txt")" = "$want_rows" ] ||
  { echo "FAIL: --lcd-out holds '$(cat "$scratch/rows.txt")'"; fail=1; }
grep -qx "|¥42                 |" <<<"$out" || { echo "FAIL: the lcd command printed '$out'"; fail=1; }
[ "$(head -c 8 "$scratch/display.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  { echo "FAIL: --lcd-png wrote no PNG"; fail=1; }
! grep -q "busy" "$scratch/display.err" || { echo "FAIL: a waiting program was told it was early"; fail=1; }

# Bytes sent back to back, with no wait for the 37 us each takes: counted, traced, summed up.
{ echo OpenDriver; lcd_byte 0 0x38; lcd_byte 0 0x0C; lcd_byte 0 0x01; lcd_byte 1 0x41; } > "$scratch/hasty.con"
"$tool" --trace --lpt1 lcd:16x2 console "$scratch/hasty.con" >/dev/null 2>"$scratch/hasty.err"
grep -q "^lcd: busy: data write 0x41 .* us early" "$scratch/hasty.err" &&
  grep -q "accesses came while the controller was busy" "$scratch/hasty.err" ||
  { echo "FAIL: the hasty program was not told: $(grep -v '^rq' "$scratch/hasty.err")"; fail=1; }

# --- The flash, rayer wiring: CS# on D5, SCK on D6, MOSI on D7, MISO on nACK (status bit 6).
spi_byte() {  # spi_byte VALUE: eight clocks, MISO read after each rising edge
  local bit mosi
  for ((bit = 7; bit >= 0; bit--)); do
    mosi=$(( ($1 >> bit) & 1 ? 0x80 : 0 ))
    printf 'WriteByte 0x378 0x%02X\nWriteByte 0x378 0x%02X\nReadByte 0x379\n' $mosi $((mosi | 0x40))
  done
  echo 'WriteByte 0x378 0x00'
}
spi() { echo 'WriteByte 0x378 0x00'; local b; for b in "$@"; do spi_byte "$b"; done; echo 'WriteByte 0x378 0x20'; }
head -c 131072 /dev/urandom > "$scratch/image.bin"
cp "$scratch/image.bin" "$scratch/before.bin"
{ echo OpenDriver; echo 'WriteByte 0x378 0x20'; spi 0x9F 0 0 0; } > "$scratch/jedec.con"
misos=""
for status in $("$tool" --lpt1 "spi-flash:$scratch/image.bin" --vcd "$scratch/jedec.vcd" console "$scratch/jedec.con" | grep "^0x"); do
  misos+=$(( (status >> 6) & 1 ))
done
[ "${misos:8:24}" = 111011110011000000010001 ] ||
  { echo "FAIL: the W25X10 answered the JEDEC ID with bits ${misos:8:24}"; fail=1; }
if command -v sigrok-cli >/dev/null; then
  decoded=$(sigrok-cli -I vcd -i "$scratch/jedec.vcd" \
    -P spi:clk=lpt1_SCK:mosi=lpt1_MOSI:miso=lpt1_MISO:cs=lpt1_nCS -A spi=mosi-data:miso-data 2>&1 | tr '\n' ' ')
  [[ $decoded == *"spi-1: 9F spi-1: EF spi-1: 00 spi-1: 30 spi-1: 00 spi-1: 11"* ]] ||
    { echo "FAIL: sigrok's spi decoder read '$decoded'"; fail=1; }
else
  echo "note: sigrok-cli is not installed, the recording's decode is not checked (scripts/deps.sh)"
fi
cmp -s "$scratch/image.bin" "$scratch/before.bin" || { echo "FAIL: reading changed the image"; fail=1; }

# A page program completes; the run is then killed with SIGKILL and the file has the bytes.
mkfifo "$scratch/in"
{ echo OpenDriver; echo 'WriteByte 0x378 0x20'; spi 0x06; spi 0x02 0x00 0x12 0x34 0x00 0x0F;
  echo 'wait 50'; echo 'ReadWord 0x80'; } > "$scratch/program.con"
"$tool" --lpt1 "spi-flash:$scratch/image.bin" console <"$scratch/in" >"$scratch/program.out" 2>&1 &
pid=$!
exec 3>"$scratch/in"
cat "$scratch/program.con" >&3
# The port word read comes after the program's 0.7 ms (and a wait of 50 ms): the console still
# runs, reading the FIFO, when it is killed.
for ((i = 0; i < 100; i++)); do grep -q '^0x....$' "$scratch/program.out" && break; sleep 0.1; done
kill -KILL $pid; wait $pid 2>/dev/null; exec 3>&-
want=$(printf '%02x%02x' $(( 0x00 & $(od -An -tu1 -j $((0x1234)) -N1 "$scratch/before.bin") )) \
  $(( 0x0F & $(od -An -tu1 -j $((0x1235)) -N1 "$scratch/before.bin") )))
got=$(od -An -tx1 -j $((0x1234)) -N2 "$scratch/image.bin" | tr -d ' ')
[ "$got" = "$want" ] || { echo "FAIL: after SIGKILL the image holds $got at 0x1234, want $want"; fail=1; }
[ "$(cmp -l "$scratch/image.bin" "$scratch/before.bin" | awk '$1 < 4661 || $1 > 4662' | wc -l)" = 0 ] ||
  { echo "FAIL: the program changed bytes outside 0x1234-0x1235"; fail=1; }

# --- Refused before the run.
cp "$scratch/before.bin" "$scratch/ro.bin"; chmod 444 "$scratch/ro.bin"
expect 1 "is read-only" --lpt1 "spi-flash:$scratch/ro.bin" inb 0x379
head -c 1000 /dev/zero > "$scratch/odd.bin"
expect 1 "the size of no flash chip" --lpt1 "spi-flash:$scratch/odd.bin" inb 0x379
expect 1 "not the W25Q64's" --lpt1 "spi-flash:$scratch/before.bin:W25Q64" inb 0x379
expect 2 "unknown flash chip 'W25Q999'" --lpt1 "spi-flash:$scratch/before.bin:W25Q999" inb 0x379
expect 2 "unknown cable wiring 'jtag'" --lpt1 "spi-flash:$scratch/before.bin:W25X10:jtag" inb 0x379
expect 2 "bad display size '20x3'" --lpt1 lcd:20x3 inb 0x379
expect 2 "unknown display wiring 'i2c'" --lpt1 lcd:20x4:i2c inb 0x379
expect 2 "use --machine sim" --machine hw --lpt1 lcd:20x4 inb 0x379
out=$(printf 'lcd\nattach lpt1 lcd 40x2 4bit\nlcd\n' | "$tool" console 2>&1)
grep -q "line 1: lcd: no display on lpt1" <<<"$out" && [ "$(grep -c '^|  *|$' <<<"$out")" = 2 ] ||
  { echo "FAIL: the console's lcd command said '$out'"; fail=1; }
exit $fail
