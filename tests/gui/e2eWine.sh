#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The Windows program under Wine on a real X server: Xvfb with openbox, driven with real keystrokes
# through xdotool, in a Wine prefix of its own. Started with a FILE it shows the converted text
# (what Save then writes) and names the file in Windows' form; typing and Alt+F then S save the
# expected bytes; Save As through the dialog; the close question on Exit (Esc keeps the program)
# and on Alt+F4 (Enter ends it, exit code 0); an error box captioned with the title for a file that
# cannot be opened, the window staying; a name that is not ASCII. Leaves screenshots.
#   e2eWine.sh <vostrel.exe> <artefact folder> <folder of DLLs>...
set -uo pipefail

program=$(realpath "$1")
artefacts=$(realpath -m "$2")
shift 2
dll_folders=("$@")

readonly WAIT_SECONDS=60 # Wine starts a program in some seconds; a loaded machine takes longer
readonly POLL_SECONDS=0.2
readonly FIRST_DISPLAY=190
readonly LAST_DISPLAY=289

readonly FAILURE_SHOT=e2e-wine-failure.png
# From a place of this process's own, so that two runs started together do not take one display.
readonly DISPLAY_SPREAD=50
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Wine's own processes (the server and what it started) go before the X server does.
stop_wine() { [[ -n "$work" ]] && WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null; }
cleanup_hook=stop_wine
# shellcheck source=tests/gui/XSession.sh
source "$(dirname "${BASH_SOURCE[0]}")/XSession.sh"

# Keys go to the window named, made active first (Wine gives the focus to what the window
# manager activates).
focus() {
  local id
  wait_for "a window named $1" window_named "$1"
  id=$(window_id "$1") || fail "no window named $1"
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
  sleep 0.5
}
# The Windows form of a path under /, as Wine's drive Z: shows it.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# Starts the program in the work folder with the given arguments.
start() {
  (cd "$work" && exec env WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEPATH="$winepath" \
    QT_QPA_PLATFORM=windows "$wine" "$program" "$@" >"$work/program.log" 2>&1) &
  program_pid=$!
}

[[ -f "$program" ]] || fail "no program at $program"
prepare_x_session
winepath=''
for folder in "${dll_folders[@]}"; do winepath+="$(windows_path "$(realpath "$folder")");"; done

start_x_session
WINEPREFIX="$work/prefix" WINEDEBUG=-all timeout 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 ||
  fail "wineboot could not make a prefix"
WINEPREFIX="$work/prefix" "$wineserver" -w

printf 'mov ax,0FFh\nand al,0A5 ; "0FFh"\n' >"$work/sample.asm"
# shellcheck disable=SC2016 # the dollars are the converted text's own
printf 'mov ax,$FFh\r\nand al,$A5 ; "0FFh"\r\n' >"$work/expected.txt"
# shellcheck disable=SC2016 # the dollars are the converted text's own
printf 'xmov ax,$FFh\r\nand al,$A5 ; "0FFh"\r\n' >"$work/typed.txt"

# Started with a FILE: the caption names it as Windows does.
start sample.asm
caption="Vostrel - $(windows_path "$work/sample.asm")"
wait_for "the window naming the file" window_named "$caption"
import -window root "$artefacts/e2e-wine-converted.png" || fail "no screenshot"
focus "$caption"
# What the window holds is the converted text: Alt+F then S writes it over the file.
key alt+f
sleep 0.5
key s
wait_for "the converted bytes in the file" file_is "$work/sample.asm" "$work/expected.txt"

# Typed text is saved as typed.
key ctrl+Home
xdotool type --delay 50 'x'
key alt+f
sleep 0.5
key s
wait_for "the typed and converted bytes in the file" file_is "$work/sample.asm" "$work/typed.txt"

# Save As through the dialog, to a name typed into it ("txt" added).
key alt+f
sleep 0.5
key a
wait_for "the Save As dialog" window_named "Save your text or word file"
focus "Save your text or word file"
key ctrl+a
xdotool type --delay 50 'copy'
key Return
wait_for "the Save As dialog to go" no_window_named "Save your text or word file"
wait_for "the bytes saved as copy.txt" file_is "$work/copy.txt" "$work/typed.txt"
# The caption follows the file the text now belongs to, as on Linux.
caption="Vostrel - $(windows_path "$work/copy.txt")"
wait_for "the caption naming the saved copy" window_named "$caption"

# An edit, then Exit: Esc on the question keeps the program.
focus "$caption"
xdotool type --delay 50 'y'
key alt+f
sleep 0.5
key x
wait_for "the close question" window_named Confirm
focus Confirm
key Escape
wait_for "the question to go" no_window_named Confirm
program_alive || fail "the program ended although the question was answered with Esc"

# Alt+F4, then Enter on OK: the program ends, exit code 0, nothing written.
focus "$caption"
key alt+F4
wait_for "the close question" window_named Confirm
focus Confirm
key Return
end_program "after OK"
file_is "$work/copy.txt" "$work/typed.txt" || fail "closing without saving wrote the file"

# A file that cannot be opened: an error box captioned with the title, which comes from the
# program file's name (vostrel.exe gives vostrel, VOSTREL.EXE Vostrel); the window stays.
start missing.asm
wait_for "the error box captioned vostrel" window_named vostrel
import -window root "$artefacts/e2e-wine-error.png" || fail "no screenshot"
focus vostrel
key Return
wait_for "the error box to go" no_window_named vostrel
program_alive || fail "the program ended after the error box"
focus Vostrel
key alt+F4
end_program "after closing"
# A copy named VOSTREL.EXE, with what lies beside the program (the DLLs and plugins of a zip).
mkdir -p "$work/upper"
cp "$program" "$work/upper/VOSTREL.EXE"
program_folder=$(dirname "$program")
for beside in "$program_folder"/*.dll "$program_folder"/platforms "$program_folder"/styles; do
  [[ -e "$beside" ]] && cp -r "$beside" "$work/upper/"
done
program_file=$program
program="$work/upper/VOSTREL.EXE"
start missing.asm
wait_for "the main window and the error box, both captioned Vostrel" two_windows_named Vostrel
key Return
wait_for "the error box to go" one_window_named Vostrel
program_alive || fail "the program ended after the error box"
focus Vostrel
key alt+F4
end_program "after closing"
program=$program_file

# A name that is not ASCII, from the command line to the caption and back to the file.
name='ÄÖÜ ščř.asm'
printf 'mov ax,0FFh\nand al,0A5 ; "0FFh"\n' >"$work/$name"
start "$name"
caption="Vostrel - $(windows_path "$work/$name")"
wait_for "the window naming the non-ASCII file" window_named "$caption"
focus "$caption"
key alt+f
sleep 0.5
key s
wait_for "the converted bytes in the non-ASCII file" file_is "$work/$name" "$work/expected.txt"
key alt+F4
end_program "after closing"

echo "passed; screenshots: $artefacts/e2e-wine-converted.png $artefacts/e2e-wine-error.png"
