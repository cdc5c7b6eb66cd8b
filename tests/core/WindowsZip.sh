#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The Windows zip: one top folder holding the program, its manual, a README, the licence and the
# notices of what is linked in; the program's PE header and every entry dated at the commit's
# time (EPOCH), so that the same sources give the same zip.
#   WindowsZip.sh ZIP TOP EPOCH OBJDUMP
set -u
zip=$1 top=$2 epoch=$3 objdump=$4
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="$top/ $top/LICENSE.txt $top/NOTICES.txt $top/README.txt $top/vostrel-convert.exe $top/vostrel-convert.html "
[ "$names" = "$expected" ] || fail "entries: $names; expected $expected"
for notice in 'Apache License' 'winpthreads' 'GCC Runtime Library Exception'; do
  unzip -p "$zip" "$top/NOTICES.txt" | grep -q "$notice" || fail "NOTICES.txt lacks $notice"
done
# zip keeps local times to two seconds: the commit's time as such.
stamp=$(TZ=UTC date -d "@$epoch" '+%Y%m%d.%H%M')
unzip -Z -T "$zip" | awk '/^[-d]/ { print $7 }' | while read -r when; do
  [ "${when%??}" = "$stamp" ] || echo "FAILED: an entry dated $when, not $stamp"
done | grep FAILED && failures=$((failures + 1))
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
unzip -q "$zip" "$top/vostrel-convert.exe" -d "$folder"
pe=$("$objdump" -p "$folder/$top/vostrel-convert.exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
[ "$(TZ=UTC date -d "$pe" +%s 2>/dev/null)" = "$epoch" ] || fail "the PE header's time is $pe"
[ "$failures" -eq 0 ] && echo "the zip is as it should be"
[ "$failures" -eq 0 ]
