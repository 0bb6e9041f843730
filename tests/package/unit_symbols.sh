#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Kelvara unit is one shared library: libkelvara.so.1 defines the unit (the interrupt slot,
# TKelvara, Register), Dorvent.so defines none of it and needs the library instead.
#   unit_symbols.sh LIBKELVARA DORVENT
set -euo pipefail
lib=$1
dorvent=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

# The unit's own names, as c++filt spells them.
unit_names=('Kelvara::Evn' 'Kelvara::dwEvnCnt' 'Kelvara::start' 'Kelvara::CallBackProc'
            'Kelvara::TKelvaraClass' 'Kelvara::TKelvara::ClassInfo()' 'Kelvara::Register()'
            'Kelvara::IRQThreadProc(void*)' 'Kelvara::TKelvara::TKelvara(vcl::TComponent*)'
            # Inline in the header; the library still carries them for programs built before.
            'Kelvara::TKelvara::ReadByte(unsigned short)'
            'Kelvara::TKelvara::WriteByte(unsigned short, unsigned char)'
            'Kelvara::TKelvara::ReadWord(unsigned short)'
            'Kelvara::TKelvara::WriteWord(unsigned short, unsigned short)'
            'Kelvara::TKelvara::ReadDWord(unsigned short)'
            'Kelvara::TKelvara::WriteDWord(unsigned short, unsigned int)')

defined() { nm -D --defined-only "$1" | c++filt | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
lib_defined=$(defined "$lib")
dorvent_defined=$(defined "$dorvent")
for name in "${unit_names[@]}"; do
  grep -qxF "$name" <<<"$lib_defined" || fail "$(basename "$lib") does not define $name"
  grep -qxF "$name" <<<"$dorvent_defined" && fail "$(basename "$dorvent") defines its own $name"
done
# Nothing of the class or the slot in the package, whatever else the unit grows.
extra=$(grep -E '^Kelvara::(TKelvara|Evn|dwEvnCnt|start|CallBackProc|Register|IRQThreadProc)\b' \
  <<<"$dorvent_defined" || true)
[ -z "$extra" ] || fail "$(basename "$dorvent") defines unit names: $extra"

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkelvara.so.1 ] || fail "SONAME of $(basename "$lib") is '$soname', not libkelvara.so.1"
readelf -d "$dorvent" | grep -q '(NEEDED).*\[libkelvara\.so\.1\]' ||
  fail "$(basename "$dorvent") does not need libkelvara.so.1"
[ $status -eq 0 ] && echo "one Kelvara unit: $soname, $(basename "$dorvent") needs it"
exit $status
