# SPDX-License-Identifier: MIT
# Run by `kelvara run` in the emulated PC and on the simulated PC: Debian's outb prints "run\n"
# through LPT1 as a printer driver does, each byte on the data lines and then a strobe pulse
# (control 0x0D: strobe, init and select; then 0x0C: strobe released).
for byte in 0x72 0x75 0x6e 0x0a; do
  outb 0x378 $byte
  outb 0x37a 0x0d
  outb 0x37a 0x0c
done
