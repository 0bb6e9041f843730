#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and runs the tool's demo on the simulated PC, in the folder the command was
# run from: the demo's WAV file is written there.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelvara_cli
cd "$caller"
"$root/build/default/tools/kelvara" demo
