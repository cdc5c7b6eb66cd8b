#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The program on a real X server: Xvfb with openbox as the window manager, driven with real
# keystrokes through xdotool. Opens a file through the File menu and the dialog, checks the
# caption, saves and checks the bytes, types, then closes with Alt+F4: Esc on the question, or
# Alt+F4 on it, keeps the program, Enter ends it with exit code 0. Leaves a screenshot of the converted file in the
# artefact folder. Then, given a desktop entry, runs its Exec line with a file as a file manager
# does and checks that the window shows that file converted (a second screenshot).
#   e2eXServer.sh <path of vostrel> <artefact folder> [<desktop entry>]
set -uo pipefail

program=$(realpath "$1")
artefacts=$(realpath -m "$2")
desktop_entry=${3:+$(realpath "$3")}

readonly WAIT_SECONDS=20   # the longest any one step may take before the check fails
readonly POLL_SECONDS=0.1
readonly FIRST_DISPLAY=90
readonly LAST_DISPLAY=189

readonly FAILURE_SHOT=e2e-failure.png
# shellcheck source=tests/gui/XSession.sh
source "$(dirname "${BASH_SOURCE[0]}")/XSession.sh"

caption_is() { [[ "$(xdotool getwindowname "$main_window" 2>/dev/null)" == "$1" ]]; }

[[ -x "$program" ]] || fail "no program at $program"
prepare_x_session
# Everything started here (the X server, openbox, the program) gets a fresh, empty configuration
# and runtime folder besides the home, so that nothing of the user's is read or written.
mkdir -m 0700 "$work/runtime"
mkdir -p "$work/config" "$work/cache" "$work/data"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime"
start_x_session

# The file to open, in the folder the program starts in (where its Open dialog starts).
printf 'mov ax,0FFh\nand al,0A5 ; "0FFh"\n' >"$work/sample.asm"
# shellcheck disable=SC2016 # the dollars are the converted text's own
printf 'mov ax,$FFh\r\nand al,$A5 ; "0FFh"\r\n' >"$work/expected.txt"

(cd "$work" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1) &
program_pid=$!
wait_for "the main window" window_named Vostrel
main_window=$(window_id Vostrel)
xdotool windowactivate --sync "$main_window" || fail "cannot activate the main window"

# File > Open..., the name typed into the dialog, Enter.
key alt+f
key o
wait_for "the Open dialog" window_named Open
xdotool type --delay 30 sample.asm
key Return
# Enter may first close the name completion list; then it takes a second one.
deadline=$((SECONDS + 3))
while window_named Open && ((SECONDS < deadline)); do sleep "$POLL_SECONDS"; done
window_named Open && key Return
wait_for "the caption naming the file" caption_is "Vostrel - $work/sample.asm"
import -window root "$artefacts/e2e-converted.png" || fail "no screenshot"

# File > Save writes the converted text over the file.
key alt+f
key s
wait_for "the converted bytes in the file" file_is "$work/sample.asm" "$work/expected.txt"

# An edit, then Alt+F4: Esc on the question keeps the program running.
xdotool type --delay 30 'x'
key alt+F4
wait_for "the close question" window_named Confirm
key Escape
wait_for "the question to go" no_window_named Confirm
program_alive || fail "the program ended although the question was answered with Esc"
window_named "Vostrel - $work/sample.asm" || fail "the main window went away"

# Alt+F4 on the question itself counts as Cancel too.
key alt+F4
wait_for "the close question" window_named Confirm
key alt+F4
wait_for "the question to go" no_window_named Confirm
program_alive || fail "the program ended although the question was closed with Alt+F4"

# Alt+F4 again: Enter on OK ends the program, exit code 0, nothing saved.
key alt+F4
wait_for "the close question" window_named Confirm
key Return
end_program "after OK"
file_is "$work/sample.asm" "$work/expected.txt" || fail "closing without saving wrote the file"

# The desktop entry's Exec line with a file, as "Open with" runs it: the program named there is
# the one built (found first on PATH), %f the file's full path as one argument, started away from
# the file's folder.
if [[ -n "$desktop_entry" ]]; then
  exec_line=$(sed -n 's/^Exec=//p' "$desktop_entry" | head -n 1)
  read -r -a exec_words <<<"$exec_line"
  [[ " ${exec_words[*]} " == *" %f "* ]] || fail "the desktop entry's Exec line takes no file: $exec_line"
  mkdir -p "$work/bin" "$work/from desktop" "$work/elsewhere"
  ln -sf "$program" "$work/bin/${exec_words[0]}"
  opened="$work/from desktop/sample two.asm"
  printf 'mov ax,0FFh\nand al,0A5 ; "0FFh"\n' >"$opened"
  command_line=()
  for word in "${exec_words[@]}"; do
    [[ $word == %f ]] && word=$opened
    command_line+=("$word")
  done
  (cd "$work/elsewhere" && exec env -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" "${command_line[@]}" \
    >"$work/program.log" 2>&1) &
  program_pid=$!
  wait_for "the window naming the file from the desktop entry" window_named "Vostrel - $opened"
  main_window=$(window_id "Vostrel - $opened")
  xdotool windowactivate --sync "$main_window" || fail "cannot activate the main window"
  import -window root "$artefacts/e2e-desktop-entry.png" || fail "no screenshot"
  # What the window holds is what Save writes: the converted text, over the file.
  key alt+f
  key s
  wait_for "the converted bytes in the file opened from the desktop entry" \
    file_is "$opened" "$work/expected.txt"
  # Saved, so Alt+F4 ends the program without a question.
  key alt+F4
  end_program "after closing"
fi
echo "passed; screenshots: $artefacts/e2e-converted.png${desktop_entry:+ $artefacts/e2e-desktop-entry.png}"

