# SPDX-License-Identifier: MIT
# Sourced by the tool's shell tests: expect WANT PATTERN ARGS... runs "$tool" ARGS..., and
# records a failure (fail=1, with a line saying why) unless it exits WANT and its standard
# error holds PATTERN (a grep pattern; "" matches anything).
expect() {
  local want=$1 pattern=$2; shift 2
  local err
  err=$("$tool" "$@" 2>&1 >/dev/null)
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: kelvara $* exited $got, want $want (stderr: $err)"; fail=1
  elif ! grep -q -- "$pattern" <<<"$err"; then
    echo "FAIL: kelvara $* said '$err', want '$pattern'"; fail=1
  fi
}
