# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034  # $status is read by the test that sources this
# What the installation and package tests share, sourced after `set -euo pipefail`:
#   $scratch    a fresh folder, removed however the test exits
#   fail TEXT   prints "FAIL: TEXT" and makes $status 1; the test goes on, so that one run
#               reports every fault it finds, and ends with `exit $status`
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
