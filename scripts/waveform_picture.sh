#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the README's waveform picture: runs the tool on the simulated PC with --vcd, opens the
# recording in GTKWave on a virtual X server (Xvfb) and grabs GTKWave's window to a PNG.
#
# The run is "kelvara irq 4 --uart com1 --bytes 3": the tool programs COM1 for 115200 baud 8N1,
# hooks IRQ 4 and sends three bytes, one a transmitter-empty interrupt. The picture shows COM1's
# serial TX line frame by frame, each frame marked with the byte sigrok-cli's UART decoder reads
# from it, COM1's OUT2, INTR and IRQ, the interrupt controller's IRQ 4 input, its mask bit and
# the master's INTR, and the driver's requests and its hooked event being signalled and
# consumed, zoomed from the programming of the UART to the last stop bit. A line the recording
# does not have is left out, so that the picture follows the recorder.
#
# A maintainer's tool: run it again when the recorder's signals change, and commit the picture.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 [-o PNG] [-n RUNS] [KELVARA]
  KELVARA  the tool to run (default: build/default/tools/kelvara in this source tree)
  -o PNG   where to write the picture (default: docs/waveform-irq4-uart.png)
  -n RUNS  how many runs to choose the picture's from (default 5, 1 to 50)
Needs Xvfb (package xvfb), gtkwave (package gtkwave) and sigrok-cli (package sigrok-cli).
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/waveform-irq4-uart.png"
tries=5
while getopts "o:n:h" opt; do
  case $opt in
    o) out=$OPTARG ;;
    n) tries=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || { usage >&2; exit 2; }
if ! [[ $tries =~ ^[1-9][0-9]?$ ]] || [ "$tries" -gt 50 ]; then
  echo "$0: -n takes a number of runs from 1 to 50, not $tries" >&2
  exit 2
fi
kelvara=${1:-$root/build/default/tools/kelvara}

if [ ! -x "$kelvara" ]; then
  echo "$0: $kelvara is not an executable kelvara; build it first" \
    "(cmake --preset default && cmake --build build/default -j4) or give its path" >&2
  exit 1
fi
for need in Xvfb:xvfb gtkwave:gtkwave sigrok-cli:sigrok-cli; do
  if ! command -v "${need%%:*}" >/dev/null; then
    echo "$0: ${need%%:*} is missing: install the Debian package ${need#*:}" \
      "(apt-get install ${need#*:}, or bash scripts/deps.sh)" >&2
    exit 1
  fi
done
out_dir=$(dirname "$out")
[ -d "$out_dir" ] || mkdir -p "$out_dir"
kelvara=$(cd "$(dirname "$kelvara")" && pwd)/$(basename "$kelvara")
out=$(cd "$out_dir" && pwd)/$(basename "$out")

# COM1 as the irq command programs it (tools/irq_command.cpp).
baud=115200
sent="41 42 43"  # the bytes it sends: 'A' onwards
bit_ns=$((1000000000 / baud))
# The signals shown, by the names the recorder gives them, in order; "-TEXT" is a heading.
wanted=(
  "-COM1 (0x3F8, IRQ 4)" pc.com1.com1_TX pc.com1.com1_OUT2 pc.com1.com1_INTR pc.com1.com1_IRQ
  "-Interrupt controller" pc.pic.IRQ4 pc.pic.MASK4 pc.pic.MASTER_INTR
  "-Driver" pc.driver.request pc.driver.request_code pc.driver.event_signalled
  pc.driver.event_consumed
)

work=$(mktemp -d)
xvfb_pid=""
gtkwave_pid=""
cleanup() {
  [ -z "$gtkwave_pid" ] || kill "$gtkwave_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every scalar change of the recording in the current folder as "NAME TIME VALUE" in
# changes.txt, NAME the dotted scope path, the levels at the start ($dumpvars) included at the
# first timestamp; every variable's name in names.txt.
changes_of_run() {
  awk '
    $1 == "$scope" { path = path $3 "."; next }
    $1 == "$upscope" { sub(/[^.]*\.$/, "", path); next }
    $1 == "$var" { name[$4] = path $5; print path $5 >"names.txt"; next }
    $1 == "$enddefinitions" { body = 1; next }
    !body { next }
    /^#/ { t = substr($0, 2); next }
    /^[01xzXZ]/ { id = substr($0, 2); if (id in name) print name[id], t, substr($0, 1, 1) }
  ' run.vcd >changes.txt
}

# The span of the run in the current folder, "FROM TO": from the first change on COM1 after the
# start to one bit past the last TX edge, widened to the handler's waits just outside it (the
# first wait, which takes the event's initial signal, and the wait that took the last
# interrupt's), but not as far as the end of the run, where the hook is released.
span_of_run() {
  awk -v t0="$(awk '/^#/ { print substr($0, 2); exit }' run.vcd)" -v bit="$bit_ns" '
    $2 == t0 { next }
    $1 ~ /^pc\.com1\./ { if (from == "") from = $2 }
    $1 == "pc.com1.com1_TX" { last = $2 }
    $1 == "pc.driver.event_consumed" { consumed[++n] = $2 }
    END {
      if (from == "" || last == "") exit 1
      to = last + bit
      reach = (to - from) / 2
      start = from
      for (i = 1; i <= n; i++) {
        if (consumed[i] < from && consumed[i] > start - reach) from = consumed[i]
        if (consumed[i] > to && consumed[i] < to + reach) to = consumed[i]
      }
      print from, to
    }
  ' changes.txt
}

# The handler runs on a thread of its own while device time goes on, so how many interrupts it
# takes one by one, and how far apart the bytes go, depend on the host's load. Of a few runs,
# the picture shows the one whose handler's thread waited most often (the fewest interrupts
# merged in the event), of those the one whose bytes are closest together.
best=""
for try in $(seq "$tries"); do
  mkdir "$work/$try"
  cd "$work/$try"
  "$kelvara" irq 4 --uart com1 --bytes 3 --vcd run.vcd >run.txt
  changes_of_run
  read -r from to < <(span_of_run) ||
    { echo "$0: the recording has no activity on COM1" >&2; exit 1; }
  # The bytes: sigrok-cli's UART decoder on com1_TX, each data field as "FIRST-LAST uart-1: HEX"
  # in samples. A run whose line does not carry the bytes the tool sent is not pictured: its
  # recording is kept, for a look at what went wrong.
  sigrok-cli -I vcd -i run.vcd -C com1_TX -P "uart:tx=com1_TX:baudrate=$baud" -A uart=tx-data \
    --protocol-decoder-samplenum >decoded.txt
  bytes=$(awk '$2 == "uart-1:" { printf "%s%s", sep, $3; sep = " " }' decoded.txt)
  if [ "$bytes" != "$sent" ]; then
    kept=$(mktemp "${TMPDIR:-/tmp}/waveform-run-XXXXXX.vcd")
    cp run.vcd "$kept"
    echo "$0: run $try: com1_TX decodes to \"$bytes\", not the bytes sent (\"$sent\");" \
      "left out, its recording kept as $kept" >&2
    continue
  fi
  waits=$(grep -c '^pc\.driver\.event_consumed ' changes.txt || true)
  if [ -z "$best" ] || [ "$waits" -gt "$best_waits" ] ||
     { [ "$waits" -eq "$best_waits" ] && [ $((to - from)) -lt $((best_to - best_from)) ]; }; then
    best=$try best_waits=$waits best_from=$from best_to=$to
  fi
done
[ -n "$best" ] || { echo "$0: no run's com1_TX carried the bytes sent" >&2; exit 1; }
cd "$work/$best"
cat run.txt
first_time=$(awk '/^#/ { print substr($0, 2); exit }' run.vcd)
margin=$(( (best_to - best_from) / 25 ))
from=$((best_from - margin))
to=$((best_to + margin))

# Each frame is marked at its start bit. The VCD input samples at 1 GHz from the file's first
# timestamp (it skips the time before it), so a sample is a nanosecond after that timestamp; the
# start bit is the TX falling edge one bit before the first data bit, snapped to the edge in the
# recording.
awk -v t0="$first_time" -v bit="$bit_ns" '
  NR == FNR { if ($1 == "pc.com1.com1_TX" && $3 == "0") falls[++n] = $2; next }
  $2 == "uart-1:" {
    split($1, range, "-")
    at = t0 + range[1] - bit
    best = at
    for (i = 1; i <= n; i++) {
      d = falls[i] - at
      if (d < 0) d = -d
      if (d < bit / 2) best = falls[i]
    }
    code = 0
    for (i = 1; i <= length($3); i++)
      code = code * 16 + index("0123456789ABCDEF", toupper(substr($3, i, 1))) - 1
    text = "0x" toupper($3)
    if (code >= 32 && code < 127) text = text " " sprintf("%c", code)
    print best, text
  }
' changes.txt decoded.txt >frames.txt
[ -s frames.txt ] || { echo "$0: sigrok-cli decoded no byte on com1_TX" >&2; exit 1; }

# The traces, in groups under their headings, as GTKWave's script adds them.
shown=0
traces=""
group=""
add_group() {
  [ -z "$group" ] || traces+="gtkwave::addSignalsFromList {$group}"$'\n'
  group=""
}
for w in "${wanted[@]}"; do
  if [ "${w:0:1}" = "-" ]; then
    add_group
    traces+="gtkwave::addCommentTracesFromList {{${w:1}}}"$'\n'
    shown=$((shown + 1))
  elif grep -qx "$w" names.txt; then
    group+="${group:+ }$w"
    shown=$((shown + 1))
  else
    echo "$0: the recording has no $w; left out" >&2
  fi
done
add_group

# The save file: the window's size (a trace is 21 pixels high) and the panes.
cat >view.gtkw <<EOF
[size] 1000 $((125 + 21 * shown))
[pos] 0 0
[signals_width] 200
[sst_expanded] 0
EOF
cat >gtkwaverc <<'EOF'
hide_sst on
splash_disable on
scale_to_time_dimension u
EOF

# The script GTKWave runs once the file is loaded: the traces, the zoom, the frames' markers,
# the grab, quit.
{
  printf '%s' "$traces"
  echo "gtkwave::setZoomRangeTimes $from $to"
  letters=ABCDEFGHIJKLMNOPQRSTUVWXYZ  # GTKWave's named markers, the first 26 frames
  marker=0
  while read -r at text && [ "$marker" -lt ${#letters} ]; do
    echo "gtkwave::setNamedMarker ${letters:marker:1} $at {$text}"
    marker=$((marker + 1))
  done <frames.txt
  echo "gtkwave::/Edit/UnHighlight_All"
  echo "gtkwave::nop"
  echo "gtkwave::/File/Grab_To_File {$PWD/grab.png}"
  echo "gtkwave::/File/Quit"
} >grab.tcl

# A virtual X server on a display no other server has: it writes the number it took.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>display 2>xvfb.log &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s display ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "$0: Xvfb did not start:" >&2
    cat xvfb.log >&2
    exit 1
  fi
  sleep 0.1
done
[ -s display ] || { echo "$0: Xvfb did not report its display" >&2; exit 1; }

DISPLAY=":$(cat display)" HOME="$work" timeout 120 gtkwave -S grab.tcl run.vcd view.gtkw gtkwaverc \
  >gtkwave.log 2>&1 &
gtkwave_pid=$!
status=0
wait "$gtkwave_pid" || status=$?
gtkwave_pid=""
if [ "$status" -ne 0 ] || [ ! -s grab.png ]; then
  echo "$0: GTKWave did not grab its window (status $status):" >&2
  cat gtkwave.log >&2
  exit 1
fi
cp grab.png "$out"
echo "wrote $out ($(( $(stat -c %s "$out") / 1024 )) KB)"
