#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# A program run through the tests' wine script ends its output when it ends, even when it was the
# first program of its prefix and another one still runs there: CTest waits for the end of a
# test's output, and a test whose output outlived it ran into its time-out.
#
#   OutputEndsWithTheProgram.sh <wine script> <its prefix> <wine64> <wineserver> <keeper> <work>
#
# The prefix is this test's own, so that nothing else runs in it. The programs are the keeper
# (SessionKeeper.cpp) run as a test would run a program: it joins the desktop, says when it has,
# and runs until its input ends.
set -euo pipefail
wine_run=$1 prefix=$2 wine=$3 wineserver=$4 keeper=$5 work=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Waits up to $2 tenths of a second for the file $1.
wait_for() {
  local tenths=0
  until [[ -e $1 ]]; do
    ((tenths < $2)) || return 1
    sleep 0.1
    tenths=$((tenths + 1))
  done
}
windows_path() { echo "Z:$1"; }

mkdir -p "$work"
if [[ ! -f "$prefix/system.reg" ]]; then
  WINEPREFIX=$prefix WINEDEBUG=-all "$wine" wineboot -i >"$work/wineboot.log" 2>&1 ||
    fail "wineboot could not make the prefix $prefix: $(cat "$work/wineboot.log")"
  WINEPREFIX=$prefix "$wineserver" -w
fi
# Nothing of an earlier run may still be running there: the first program must start the session.
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
WINEPREFIX=$prefix "$wineserver" -w
cd "$work"
rm -f first-in second-in first-ready second-ready first-ended first-output-ended first-pipe
mkfifo first-in second-in
stop_all() {
  exec 3>&- 4>&- || true
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  rm -f first-in second-in
}
trap stop_all EXIT

# The first program, its output into a pipe whose end is marked.
{
  "$wine_run" "$keeper" "$(windows_path "$work/first-ready")" <first-in
  touch first-ended
} 2>&1 | {
  readlink "/proc/$BASHPID/fd/0" >first-pipe
  cat >first-output
  touch first-output-ended
} &
exec 3>first-in
wait_for first-ready 1200 || fail "the first program did not start"

# A second one, which keeps the prefix busy.
"$wine_run" "$keeper" "$(windows_path "$work/second-ready")" <second-in >second-output 2>&1 3>&- &
exec 4>second-in
wait_for second-ready 1200 || fail "the second program did not start"

# The first one ends while the second runs on.
exec 3>&-
wait_for first-ended 600 || fail "the first program did not end when its input did"
if ! wait_for first-output-ended 100; then
  pipe=$(cat first-pipe)
  holders=$(for p in /proc/[0-9]*; do
    for fd in "$p"/fd/*; do
      # its write end: opened write-only
      if [[ $(readlink "$fd" 2>/dev/null) == "$pipe" &&
        $(awk '/^flags/ {print $2}' "$p/fdinfo/${fd##*/}" 2>/dev/null) == *1 ]]; then
        echo "  $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
        break
      fi
    done
  done)
  fail "the first program's output was still open 10 s after it ended, while the second one" \
    "ran on; held by:"$'\n'"$holders"
fi
echo "the first program's output ended with it; output: $(cat first-output)"
