#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The zip's associate-asm.cmd and unassociate-asm.cmd under Wine's cmd and reg: the first offers
# the vostrel.exe beside it for .asm files under HKEY_CURRENT_USER, the second takes that back.
#   AssociateUnderWine.sh <wine-run> <unpacked zip folder> <work folder>
set -uo pipefail
wine_run=$1 folder=$(realpath "$2") work=$(realpath -m "$3")
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" || fail "no work folder"
cd "$folder" || fail "no folder $folder"
classes='HKCU\Software\Classes'
program="Z:${folder//\//\\}\\vostrel.exe"

"$wine_run" cmd /c associate-asm.cmd >"$work/associate.log" 2>&1 || fail "associate-asm.cmd failed: $(cat "$work/associate.log")"
"$wine_run" reg query "$classes\\Vostrel.asm\\shell\\open\\command" >"$work/command.log" 2>&1 ||
  fail "no open command for Vostrel.asm"
grep -qF "\"$program\" \"%1\"" "$work/command.log" || fail "the open command names another program: $(cat "$work/command.log")"
"$wine_run" reg query "$classes\\.asm\\OpenWithProgids" /v Vostrel.asm >/dev/null 2>&1 ||
  fail ".asm does not offer Vostrel.asm"

"$wine_run" cmd /c unassociate-asm.cmd >"$work/unassociate.log" 2>&1 || fail "unassociate-asm.cmd failed"
"$wine_run" reg query "$classes\\Vostrel.asm" >/dev/null 2>&1 && fail "Vostrel.asm is still there"
"$wine_run" reg query "$classes\\.asm\\OpenWithProgids" /v Vostrel.asm >/dev/null 2>&1 &&
  fail ".asm still offers Vostrel.asm"
echo "passed"
