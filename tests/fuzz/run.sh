#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes every target for a bounded time: builds the clang preset (installing clang and
# libFuzzer's runtime first when they are missing), runs the whole suite there but the
# emulated-PC tests (the seed corpora and regression inputs among it), then runs each target
# under libFuzzer with the address and undefined-behaviour sanitizers for FUZZ_SECONDS seconds
# (60), FUZZ_JOBS targets at a time (2). What the runs find
# (new corpus entries, crash inputs) goes to FUZZ_OUT (a fresh folder under /tmp), never into
# the tree. Fails when any target finds a fault, naming the input it saved.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
out=${FUZZ_OUT:-$(mktemp -d /tmp/kelvara-fuzz.XXXXXX)}

packages=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
bash scripts/deps.sh

cmake --preset clang >/dev/null
cmake --build --preset clang
ctest --preset clang -LE hw

targets=()
for program in build/clang/tests/fuzz/fuzz_*; do
  case "$program" in *_replay) continue ;; esac
  [ -x "$program" ] && targets+=("$(basename "$program")")
done
[ ${#targets[@]} -ne 0 ] || { echo "fuzz: no fuzz targets were built" >&2; exit 1; }

# One target: its own corpus folder (the seeds are read, never written), its crash inputs and
# its log under $out/<name>/.
fuzz_one() {
  local program=$1 name=${1#fuzz_}
  mkdir -p "$out/$name/corpus"
  if build/clang/tests/fuzz/"$program" -max_total_time="$seconds" -timeout=30 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$name/" \
       "$out/$name/corpus" "tests/fuzz/corpus/$name" >"$out/$name/log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 number_of_executed_units "$out/$name/log" | awk '{print $2}') executions, nothing found"
  else
    echo "fuzz: $name FOUND A FAULT: $(ls "$out/$name"/crash-* "$out/$name"/leak-* \
      "$out/$name"/timeout-* "$out/$name"/oom-* 2>/dev/null | tr '\n' ' ')"
    grep -m1 -A12 -E "ERROR|property broken" "$out/$name/log" || tail -20 "$out/$name/log"
    return 1
  fi
}
export -f fuzz_one
export seconds out

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time; output in $out"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'
