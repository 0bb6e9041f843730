#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds and runs the example application against
# the installed package, as an application outside this tree would.
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source/examples/port_app" -B "$scratch/app" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/app" >/dev/null
"$scratch/app/port_app"
