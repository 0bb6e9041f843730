#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and runs the whole test suite, the end-to-end tests on an emulated PC
# included: it installs what they need first (QEMU, busybox, the kernel's headers). With a
# preset name (asan, tsan) it builds and tests that sanitizer build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/deps.sh
bash tests/hw/qemu/install-deps.sh ||
  echo "test: the emulated-PC packages could not be installed; the hw tests will skip and say why" >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
