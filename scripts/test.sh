#!/usr/bin/env bash
# Builds the project and runs the whole test suite. With a preset name (asan, tsan) it builds
# and tests that sanitizer build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
