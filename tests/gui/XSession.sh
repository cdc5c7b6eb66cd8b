# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# What the end-to-end tests on a real X server share: a free display found and Xvfb with openbox
# started on it, everything stopped and the work folder removed on the way out (however the test
# ends), the failure report (message, screenshot, windows, the program's last words), waiting for a
# condition, and looking windows up by their exact names. Sourced, not run; the test sets first:
#   artefacts       the folder for screenshots and the work folder
#   WAIT_SECONDS    the longest any one step may take before the check fails
#   POLL_SECONDS    how often a condition is tried again
#   FIRST_DISPLAY, LAST_DISPLAY  the displays this test may take
#   FAILURE_SHOT    the screenshot's file name in the artefact folder at a failure
# and may set DISPLAY_SPREAD (the search starts at FIRST_DISPLAY + the process id modulo it, so
# that runs started together try different displays first) and cleanup_hook (a command run first
# on the way out, while work is still there).

: "${artefacts:?}" "${WAIT_SECONDS:?}" "${POLL_SECONDS:?}" "${FIRST_DISPLAY:?}" "${LAST_DISPLAY:?}"
: "${FAILURE_SHOT:?}"

xvfb_pid='' wm_pid='' program_pid='' work='' cleanup_hook=${cleanup_hook:-}

cleanup() {
  local pid
  [[ -n "$cleanup_hook" ]] && "$cleanup_hook"
  for pid in "$program_pid" "$wm_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  [[ -n "$work" ]] && rm -rf "$work"
}
trap cleanup EXIT
# A stop from outside (CTest's timeout) still cleans up.
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAILED: $*" >&2
  [[ -n "${DISPLAY:-}" && -n "$xvfb_pid" ]] && import -window root "$artefacts/$FAILURE_SHOT" 2>/dev/null &&
    echo "screen at the failure: $artefacts/$FAILURE_SHOT" >&2
  [[ -n "${DISPLAY:-}" && -n "$xvfb_pid" ]] &&
    xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sed 's/^/window: /' >&2
  local log
  for log in xvfb openbox; do
    if [[ -n "$work" && -s "$work/$log.log" ]]; then
      echo "$log said:" >&2
      tail -n 10 "$work/$log.log" >&2
    fi
  done
  if [[ -n "$work" && -s "$work/program.log" ]]; then
    echo "the program said:" >&2
    tail -n 30 "$work/program.log" >&2
  fi
  exit 1
}

# wait_for WHAT COMMAND...: runs the command until it succeeds, at most WAIT_SECONDS.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + WAIT_SECONDS))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "waited ${WAIT_SECONDS}s for $what"
    sleep "$POLL_SECONDS"
  done
}

# Names are compared as they are, not as patterns: a path's "." or a Windows path's "\" would
# mean something else in one.
window_id() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$1" ]] && echo "$id" && return 0
  done
  return 1
}
window_named() { window_id "$1" >/dev/null; }
no_window_named() { ! window_named "$1"; }
windows_named() {
  local id count=0
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$1" ]] && count=$((count + 1))
  done
  echo "$count"
}
two_windows_named() { (($(windows_named "$1") == 2)); }
one_window_named() { (($(windows_named "$1") == 1)); }
file_is() { cmp -s "$1" "$2"; }
program_alive() { kill -0 "$program_pid" 2>/dev/null; }
program_ended() { ! program_alive; }
key() { xdotool key --clearmodifiers "$@"; }

# end_program WHEN: waits for the program to end and fails unless its exit code is 0 ("exit code
# 1 WHEN, expected 0").
end_program() {
  wait_for "the program to end" program_ended
  wait "$program_pid"
  local code=$?
  program_pid=''
  ((code == 0)) || fail "exit code $code $1, expected 0"
}

# The tools, the artefact folder, a free display and the work folder (with an empty home in it,
# so that nothing of the user's is read or written).
prepare_x_session() {
  local tool n
  for tool in Xvfb openbox xdotool import xdpyinfo xprop; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  mkdir -p "$artefacts"
  rm -f "$artefacts/$FAILURE_SHOT"
  display=''
  for ((n = FIRST_DISPLAY + $$ % ${DISPLAY_SPREAD:-1}; n <= LAST_DISPLAY; n++)); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
      display=":$n"
      break
    fi
  done
  [[ -n "$display" ]] || fail "no free X display between :$FIRST_DISPLAY and :$LAST_DISPLAY"
  work=$(mktemp -d "$artefacts/run-XXXXXX")
  mkdir -p "$work/home"
  export HOME="$work/home"
}

# Whether process PID still runs (an ended child that is not yet reaped does not).
running() {
  case $(ps -o stat= -p "$1" 2>/dev/null) in
    '' | Z*) return 1 ;;
  esac
}

# Xvfb on the display found or, when another session took that one first, on the next free one,
# and openbox on it, each waited for. A free lock file only says which display to try: Xvfb takes
# the lock itself, and ends when another server has it; once it is ready it writes its display
# number on descriptor 3.
start_x_session() {
  local n=${display#:} deadline x_lock
  # One session starts at a time, on this machine, until its window manager runs: two started
  # together on one display number both got a display file and an answer from xdpyinfo, and then
  # one's openbox could not open it. The lock is /tmp's, which every user may open; the server and
  # the window manager do not hold it.
  exec {x_lock}</tmp
  flock "$x_lock"
  while :; do
    : >"$work/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" \
      >"$work/xvfb.log" 2>&1 {x_lock}<&- &
    xvfb_pid=$!
    deadline=$((SECONDS + WAIT_SECONDS))
    until [[ -s "$work/display" ]] || ! running "$xvfb_pid"; do
      ((SECONDS < deadline)) || fail "waited ${WAIT_SECONDS}s for the X server on :$n"
      sleep "$POLL_SECONDS"
    done
    [[ -s "$work/display" ]] && break
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=''
    ((++n <= LAST_DISPLAY)) || fail "no free X display between :$FIRST_DISPLAY and :$LAST_DISPLAY"
  done
  display=":$n"
  export DISPLAY=$display
  wait_for "the X server on $display" xdpyinfo
  openbox >"$work/openbox.log" 2>&1 {x_lock}<&- &
  wm_pid=$!
  wait_for "openbox" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
  exec {x_lock}<&-
}
