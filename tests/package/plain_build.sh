#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A plain user build (cmake -DCMAKE_BUILD_TYPE=Release, no preset) keeps the project's warnings
# but does not stop on them: GCC 12 raises a false -Wrestrict in vcl/resources.cpp at -O3. With
# KELVARA_WERROR=ON, as the presets set it, the same warnings are errors.
#   plain_build.sh SOURCE
set -euo pipefail
source=$1
# shellcheck source=tests/package/scratch.sh
source "$(dirname "$0")/scratch.sh"

configure() {  # configure BUILD ARGS...
  local build=$1
  shift
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF \
    -DKELVARA_BUILD_TOOLS=OFF "$@" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
}
flags_of() { grep -o -- '"command": "[^"]*resources.cpp[^"]*"' "$1/compile_commands.json"; }

configure "$scratch/plain"
flags=$(flags_of "$scratch/plain")
grep -q -- '-Wall' <<<"$flags" || fail "a plain build lost the project's warnings: $flags"
grep -q -- '-Werror' <<<"$flags" && fail "a plain build treats warnings as errors: $flags"
grep -q -- '-O3' <<<"$flags" || fail "a Release build is not at -O3: $flags"
if ! make -C "$scratch/plain/vcl" resources.o >"$scratch/plain-make.log" 2>&1; then
  cat "$scratch/plain-make.log"
  fail "vcl/resources.cpp does not compile in a plain Release build"
fi

configure "$scratch/strict" -DKELVARA_WERROR=ON
grep -q -- '-Werror' <<<"$(flags_of "$scratch/strict")" || fail "KELVARA_WERROR=ON does not add -Werror"

[ $status -eq 0 ] && echo "plain Release build: warnings kept, not errors"
exit $status
