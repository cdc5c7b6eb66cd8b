#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The Windows converter under wine in a folder that holds a case twin of its target (in.asm and
# IN.ASM, two files in the host's folder; Windows has them too where a folder is case-sensitive):
# ReplaceFileW fails there after taking the old file away. Whatever the outcome, the converted
# text must still be somewhere in the folder, and the twin untouched.
#   CaseTwinUnderWine.sh CONVERTER   (CONVERTER: a script running the .exe under wine)
set -u
convert=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
converted=$(printf 'mov ax,$FFh\r\n')
failures=0

# Runs the converter with the arguments in a folder holding in.asm, the target and its twin.
check() {
  target=$1 twin=$2
  shift 2
  rm -rf "$folder" && mkdir "$folder"
  printf 'mov ax,0FFh\n' >"$folder/in.asm"
  [ "$target" = in.asm ] || printf 'old\n' >"$folder/$target"
  printf 'twin\n' >"$folder/$twin"
  (cd "$folder" && "$convert" "$@") >/dev/null 2>"$folder.err"
  status=$?
  found=no
  for file in "$folder"/* "$folder"/.vostrel-*; do
    [ -f "$file" ] && [ "$(cat "$file")" = "$converted" ] && found=yes
  done
  if [ "$found" = no ] || [ "$(cat "$folder/$twin")" != twin ]; then
    echo "FAILED: $* beside $twin (status $status): converted text found: $found;" \
      "twin holds '$(cat "$folder/$twin" 2>/dev/null)'; $(cat "$folder.err")"
    ls -la "$folder"
    failures=$((failures + 1))
  else
    echo "ok: $* beside $twin (status $status) $(cat "$folder.err")"
  fi
  rm -f "$folder.err"
}

check in.asm IN.ASM -i in.asm
check out.asm OUT.ASM -o out.asm in.asm
[ "$failures" -eq 0 ]
