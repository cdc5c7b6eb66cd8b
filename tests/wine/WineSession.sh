#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Keeps the session of the Wine prefix in WINEPREFIX (its server, services and desktop) running
# apart from the programs the tests run in it. Wine starts those shared processes from the first
# program that needs them, they take over that program's standard error, and they end only after
# the prefix's last program: a caller that waits for the end of a program's output, as CTest
# does, would wait for every program started after it too. So the session is started here by a
# keeper program with no output, before the first program, and ended once no program has been
# started for IDLE seconds (and the prefix's programs are done).
#
#   WineSession.sh WINE WINESERVER KEEPER FOLDER
#       returns once the session runs; FOLDER holds its locks and marks
#   WineSession.sh --keep WINE WINESERVER KEEPER FOLDER
#       (started by the first form, detached) holds the session
set -eu

idle_seconds=60
ready_wait_tenths=1200

keep=false
if [ "$1" = --keep ]; then
  keep=true
  shift
fi
wine=$1 wineserver=$2 keeper=$3 folder=$4

if $keep; then
  # This process holds the keeper's lock (fd 8, handed over by its starter) for as long as it
  # runs, and the keeper's standard input (fd 7, a FIFO) for as long as the session is to run:
  # the keeper ends when it is closed, by the idle rule or by this process's end, however it
  # comes. Wine's processes inherit neither, or they would outlive the keeper.
  cd "$folder"
  rm -f hold
  mkfifo hold
  "$wine" "$keeper" "Z:$folder/ready" <hold 8>&- &
  keeper_pid=$!
  exec 7>hold
  rm -f hold
  while sleep 5; do
    # kill -0 answers for a child that has ended but is not yet reaped.
    case $(ps -o stat= -p "$keeper_pid" 2>/dev/null || true) in
      '' | Z*) break ;;
    esac
    exec 9>"$folder/lock"
    flock 9
    used=$(stat -c %Y "$folder/used" 2>/dev/null || echo 0)
    if [ $(($(date +%s) - used)) -ge "$idle_seconds" ]; then
      rm -f "$folder/ready"
      exec 7>&-
      wait "$keeper_pid" || true
      # Nothing starts until the session has ended: a program that joined it now would be
      # ended with it.
      "$wineserver" -w 8>&- 9>&-
      exit 0
    fi
    exec 9>&-
  done
  rm -f "$folder/ready"
  exit 0
fi

# The caller runs its program whatever this returns, and shows this on its standard error.
say_failure() {
  status=$?
  [ "$status" -eq 0 ] || echo "WineSession.sh: failed with status $status" >&2
}
trap say_failure EXIT
mkdir -p "$folder"
exec 9>"$folder/lock"
flock 9
exec 8>"$folder/keeper.lock"
if flock -n 8; then
  if [ ! -f "$keeper" ]; then
    echo "WineSession.sh: no $keeper (build it): Wine's session starts with this program" >&2
    exit 0
  fi
  rm -f "$folder/ready"
  touch "$folder/used"
  (cd / && exec setsid sh "$0" --keep "$wine" "$wineserver" "$keeper" "$folder" \
    </dev/null >/dev/null 2>&1 9>&- &)
  # The lock stays held by the keeper.
  exec 8>&-
  tenths=0
  until [ -e "$folder/ready" ]; do
    if flock -n "$folder/keeper.lock" true || [ "$tenths" -ge "$ready_wait_tenths" ]; then
      echo "WineSession.sh: no keeper started Wine's session; the program starts it itself, and" \
        "the session may hold the program's output open until the prefix's last program ends" >&2
      break
    fi
    sleep 0.1
    tenths=$((tenths + 1))
  done
else
  exec 8>&-
fi
touch "$folder/used"
