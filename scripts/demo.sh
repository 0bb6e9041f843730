#!/usr/bin/env bash
# Builds the project and runs the tool's demo on the simulated PC.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelvara_cli
./build/default/tools/kelvara demo
