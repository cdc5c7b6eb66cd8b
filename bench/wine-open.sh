#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Opens generated assembler files of 50 MB and 300 MB (VOSTREL_BENCH_SIZES) in the Windows window
# under Wine and in the Linux window, both on one Xvfb, the file given on the command line; the
# time from start to the caption naming the file, less the same for a one-line file (the start of
# the process and of Wine), is the Open. Each runs three times, the best counts. Prints the Opens,
# their ratio and each program's peak resident memory. A benchmark, not a test.
#
#   bench/wine-open.sh [LINUX-VOSTREL [WINDOWS-FOLDER]]
#
# WINDOWS-FOLDER holds vostrel.exe with its DLLs and plugins (the zip's folder, unpacked).
set -euo pipefail
cd "$(dirname "$0")/.."

linux=$(realpath "${1:-build/src/ui/vostrel}")
windows=$(realpath "${2:-build-windows/tests/gui/e2e-wine-zip/unpacked/vostrel-1.0.0-windows-x86_64}")
sizes=${VOSTREL_BENCH_SIZES:-50 300}
runs=3
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -x "$linux" ]] || { echo "no Linux window at $linux: build first" >&2; exit 2; }
[[ -f "$windows/vostrel.exe" ]] || { echo "no vostrel.exe in $windows: unpack the zip there" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid='' wm_pid=''
cleanup() {
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  for pid in $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"

display=:$((300 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

# The same kind of lines as bench/compare.sh: instructions, literals, comments, quoted data.
make_file() {
  perl -e '
    my ($mb) = @ARGV; my $n = 0; my $bytes = 0;
    while ($bytes < $mb * 1000000) {
      my $line = sprintf("l%d: mov ax,0%02Xh ; \x27%d\x27 and al,0A5 db \"0FFh\",0%X\r\n",
                         $n, $n % 256, $n, $n % 4096);
      print $line; $bytes += length $line; $n++;
    }' "$1" >"$2"
}

# Seconds from start to the window naming the file; the program is then ended. Peak memory of the
# program's process, from GNU time, in $peak_kb.
open_seconds() {
  local caption=$1
  shift
  local start end pid
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | grep -qxF "$caption"; do
    sleep 0.02
    kill -0 "$pid" 2>/dev/null || { echo "the program ended before showing $caption" >&2; exit 1; }
  done
  end=$(date +%s.%N)
  # Ended at once: the program under GNU time (its one child) is stopped, and time reports.
  local child
  child=$(pgrep -P "$pid" | head -n 1)
  [[ -n "$child" ]] && kill "$child"
  wait "$pid" || true
  peak_kb=$(tail -n 1 "$work/time")
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

best() { printf '%s\n' "$@" | sort -g | head -n 1; }

linux_run() { (cd "$work" && open_seconds "Vostrel - $work/$1" env QT_QPA_PLATFORM=xcb "$linux" "$1"); }
windows_run() {
  local caption="Vostrel - Z:${work//\//\\}\\$1"
  (cd "$work" && open_seconds "$caption" "$wine" "$windows/vostrel.exe" "$1")
}

printf 'mov ax,0FFh\r\n' >"$work/one.asm"
declare -A base
for system in linux windows; do
  times=()
  for _ in $(seq $runs); do times+=("$(${system}_run one.asm)"); done
  base[$system]=$(best "${times[@]}")
done
printf 'start with a one-line file: Linux %.2f s, Wine %.2f s\n' "${base[linux]}" "${base[windows]}"
printf '%-8s %12s %12s %8s %14s %14s\n' size "Linux open" "Wine open" ratio "Linux peak" "Wine peak"
for mb in $sizes; do
  make_file "$mb" "$work/big.asm"
  declare -A open peak
  for system in linux windows; do
    times=()
    peak[$system]=0
    for _ in $(seq $runs); do
      times+=("$(${system}_run big.asm)")
      peak_kb=$(tail -n 1 "$work/time")
      ((peak_kb > peak[$system])) && peak[$system]=$peak_kb
    done
    open[$system]=$(awk -v a="$(best "${times[@]}")" -v b="${base[$system]}" 'BEGIN { print a - b }')
  done
  printf '%-8s %10.2f s %10.2f s %7.2fx %11d MB %11d MB\n' "${mb} MB" "${open[linux]}" \
    "${open[windows]}" "$(awk -v a="${open[windows]}" -v b="${open[linux]}" 'BEGIN { print a / b }')" \
    $((peak[linux] / 1024)) $((peak[windows] / 1024))
done
