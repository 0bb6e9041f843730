#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file names its licence in an SPDX line among its first two lines (after a #!
# line): MIT in user space, GPL-2.0-only in the kernel module's folder, and the module's ioctl
# header also under MIT. Test data (the fuzz corpora, form files) carries none: its bytes are
# what the tests read.
#   spdx_lines.sh SOURCE
set -uo pipefail
source=$1
status=0

files=$(cd "$source" && find . \( -path ./build -o -path './build-*' -o -path ./packages \
  -o -path ./.git -o -path ./tests/fuzz/corpus -o -path ./tests/fuzz/regressions \
  \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cmake' -o -name '*.sh' \
  -o -name '*.py' -o -name '*.bash' -o -name CMakeLists.txt -o -name Kbuild -o -name Makefile \
  -o -name '*.cmake.in' -o -path ./.ci/run \) -print | sed 's|^\./||' | sort)
[ -n "$files" ] || { echo "FAIL: no source files found in $source"; exit 1; }
count=0
for f in $files; do
  count=$((count + 1))
  case $f in
    drivers/linux/kelvara_ioctl.h) want='GPL-2.0-only WITH Linux-syscall-note OR MIT' ;;
    drivers/linux/*) want='GPL-2.0-only' ;;
    *) want='MIT' ;;
  esac
  line=$(sed -n '1{/^#!/d};p' "$source/$f" | head -n 2 | grep -o 'SPDX-License-Identifier: .*' |
    sed 's/ *\*\/$//' | head -n 1)
  [ "$line" = "SPDX-License-Identifier: $want" ] ||
    { echo "FAIL: $f: '${line:-no SPDX line}', want '$want'"; status=1; }
done
[ $status -eq 0 ] && echo "$count source files carry their SPDX line"
exit $status
