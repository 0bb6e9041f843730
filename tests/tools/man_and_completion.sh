#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool's manual page and bash completion: both know every command the tool has, the page
# formats without warnings, and the tool's install step puts both where man and bash find them.
set -u
# Completion functions run without -u in bash; so do the calls below.
tool=$(realpath "$1")
source_dir=$2
tool_build_dir=$3
fail=0
commands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NF && !/^Subcommands:/ {print $1}')
[ -n "$commands" ] || { echo "FAIL: no commands in kelvara --help"; exit 1; }
page=$source_dir/kelvara.1
set +u
source "$source_dir/kelvara.bash"
COMP_WORDS=(kelvara ""); COMP_CWORD=1; _kelvara
completed=" ${COMPREPLY[*]} "
for c in $commands; do
  grep -q "^\.TP" "$page" && sed -n '/^\.TP/{n;p}' "$page" | sed 's/\\f[BIRP]//g' | grep -qw -- "$c" \
    || { echo "FAIL: the manual page does not describe $c"; fail=1; }
  [[ $completed == *" $c "* ]] || { echo "FAIL: completion does not offer $c"; fail=1; }
done
for option in --machine --trace --vcd --version; do
  grep -q -- "${option//-/\\\\-}" "$page" || { echo "FAIL: the manual page lacks $option"; fail=1; }
done
COMP_WORDS=(kelvara --machine ""); COMP_CWORD=2; _kelvara
[ "${COMPREPLY[*]}" = "sim hw none" ] || { echo "FAIL: --machine completes '${COMPREPLY[*]}'"; fail=1; }
COMP_WORDS=(kelvara --vcd run.vcd irq 4 --v); COMP_CWORD=5; _kelvara
[ "${COMPREPLY[*]}" = "--vcd" ] || { echo "FAIL: irq --v after --vcd FILE completes '${COMPREPLY[*]}'"; fail=1; }
COMP_WORDS=(kelvara palette --v); COMP_CWORD=2; _kelvara
[ -z "${COMPREPLY[*]}" ] || { echo "FAIL: palette --v completes '${COMPREPLY[*]}', palette records nothing"; fail=1; }
COMP_WORDS=(kelvara --trace irq 4 --u); COMP_CWORD=4; _kelvara
[ "${COMPREPLY[*]}" = "--uart" ] || { echo "FAIL: irq --u completes '${COMPREPLY[*]}'"; fail=1; }
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: groff warns: $warnings"; fail=1; }
fi
prefix=$(mktemp -d)
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$tool_build_dir/cmake_install.cmake" >/dev/null \
  || { echo "FAIL: the tool's install step failed"; fail=1; }
[ -f "$prefix/share/man/man1/kelvara.1" ] || { echo "FAIL: no installed manual page"; fail=1; }
[ -f "$prefix/share/bash-completion/completions/kelvara" ] \
  || { echo "FAIL: no installed bash completion"; fail=1; }
rm -rf "$prefix"
[ $fail = 0 ] && echo "manual page and completion as expected"
exit $fail
