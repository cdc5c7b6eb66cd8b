#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Opens a large generated assembler file (CR LF) in the window program and, where installed, in
# gvim and Geany, side by side on one Xvfb server with openbox; each run lasts from the start of
# the program with the file on its command line until the program and the X server are idle
# (bench/gui/until-idle.py). The programs take turns in every round; the medians of the rounds and
# the peak memory (VmHWM) are printed with the ratios to the fastest other editor. The window runs
# with the accessibility bridge off and on (an AT-SPI bus of the session's own, the bridge forced
# on); gvim and Geany without it (NO_AT_BRIDGE=1).
#
# Then a file of one 50 MB line: the window's idle CPU while it has the focus, and the CPU each key
# costs (program and X server, until both are idle again) at the start and at the end of the line,
# beside gvim and Geany; and memo_bench's key latencies (at the start, the middle and the end of
# that line, in the text area itself).
#
#   bench/open-compare.sh [BUILD-FOLDER]     (default build)
#
# VOSTREL_OPEN_MB: the sizes in MB (default "50 300", empty for none); VOSTREL_OPEN_RUNS: rounds
# (default 3); VOSTREL_OPEN_EDITORS: the editors to run, of "vostrel vostrel-a11y gvim geany";
# VOSTREL_LINE_MB: the single line's size (default 50, empty for none); VOSTREL_LINE_RUNS: memo_bench's
# runs on it (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
program=$build/src/ui/vostrel
memo_bench=$build/bench/gui/memo_bench
sizes=${VOSTREL_OPEN_MB-50 300}
runs=${VOSTREL_OPEN_RUNS:-3}
line_mb=${VOSTREL_LINE_MB-50}
until_idle=$PWD/bench/gui/until-idle.py
[[ -x "$program" ]] || { echo "no executable $program: build first (cmake --build $build)" >&2; exit 2; }
for tool in Xvfb openbox xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see scripts/setup)" >&2; exit 2; }
done
program=$(realpath "$program")

work=$(mktemp -d)
xvfb_pid='' wm_pid='' bus_pid='' kept=()
cleanup() {
  local pid
  for pid in "${kept[@]}" "$wm_pid" "$bus_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

editors=(vostrel vostrel-a11y)
if command -v gvim >/dev/null; then editors+=(gvim); else echo "gvim is not installed: left out (Debian package vim-gtk3)"; fi
if command -v geany >/dev/null; then editors+=(geany); else echo "geany is not installed: left out (Debian package geany)"; fi
if [[ -n "${VOSTREL_OPEN_EDITORS:-}" ]]; then
  wanted=()
  for editor in "${editors[@]}"; do
    [[ " $VOSTREL_OPEN_EDITORS " == *" $editor "* ]] && wanted+=("$editor")
  done
  editors=("${wanted[@]}")
fi
bus_launcher=/usr/libexec/at-spi-bus-launcher
if [[ ! -x "$bus_launcher" ]] || ! command -v dbus-daemon >/dev/null; then
  echo "no AT-SPI bus (at-spi2-core, dbus): the window with the bridge on is left out"
  editors=("${editors[@]/vostrel-a11y/}")
fi

# The X server, its window manager, and a session bus with the AT-SPI bus on it.
display=''
for ((n = 120; n < 220; n++)); do
  [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]] && { display=":$n"; break; }
done
[[ -n "$display" ]] || { echo "no free X display" >&2; exit 2; }
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for ((i = 0; i < 100; ++i)); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
if [[ " ${editors[*]} " == *" vostrel-a11y "* ]]; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null | tr '\n' ' ') || true
  export DBUS_SESSION_BUS_ADDRESS=${bus%% *}
  bus_pid=$(awk '{ print $2 }' <<<"$bus")
  "$bus_launcher" --launch-immediately >/dev/null 2>&1 &
  kept+=($!)
  sleep 1
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1; then
    echo "AT-SPI bus up: vostrel-a11y runs with the bridge on"
  else
    echo "the AT-SPI bus did not come up: vostrel-a11y runs without a reader's bus"
  fi
fi
sleep 1

# The file: lines as assembler sources hold them (labels, instructions with hexadecimal literals,
# comments, data lines), CR LF, about the given size in MB.
make_file() {
  perl -e '
    use strict; srand(7);
    my $limit = $ARGV[0] * 1000 * 1000;
    my @mn = qw(mov add sub and or xor cmp test push pop lea shl shr inc dec adc sbb);
    my @rg = qw(ax bx cx dx al ah bl bh cl ch si di bp sp);
    my $out = ""; my $size = 0; my $n = 0;
    while ($size < $limit) {
      my $r = rand(); my $l; $n++;
      if    ($r < 0.08) { $l = "label_$n:" }
      elsif ($r < 0.13) { $l = sprintf("\tdb\t\x27Press any key 0 to %d\x27,0Dh,0Ah,0%02Xh,0", $n % 1000, rand 256) }
      elsif ($r < 0.16) { $l = sprintf("; don\x27t change 0%02Xh: it\x27s fixed by the caller", rand 256) }
      elsif ($r < 0.20) { $l = sprintf("\tjmp\tlabel_%d", rand $n) }
      else {
        my $op = rand() < 0.6 ? sprintf("0%02Xh", rand 256) : int(rand 1000);
        $l = sprintf("\t%s\t%s,%s", $mn[rand @mn], $rg[rand @rg], $op);
        $l .= sprintf("\t; step %d of 0%02Xh", rand 1000, rand 256) if rand() < 0.5;
      }
      $out .= "$l\r\n"; $size += length($l) + 2;
      if (length($out) > 1 << 20) { print $out; $out = "" }
    }
    print $out;
  ' "$1"
}

# Starts an editor on a file and prints its figures once it is idle; --keep leaves it running.
run_editor() {
  local editor=$1 file=$2
  shift 2
  local -a env=(env NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0)
  local -a command
  case $editor in
    vostrel) command=("$program" "$file") ;;
    vostrel-a11y)
      env=(env QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
      command=("$program" "$file")
      ;;
    gvim) command=(gvim -f -i NONE "$file") ;;
    geany) command=(geany --new-instance --no-session --no-plugins -c "$work/geany" "$file") ;;
  esac
  "${env[@]}" python3 "$until_idle" --server "$xvfb_pid" "$@" -- "${command[@]}"
  rm -f "$work"/.*.swp "$work"/*.swp
}

figure() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
median() { awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for mb in $sizes; do
  file=$work/open-$mb.txt  # .txt: Geany opens it as plain text
  make_file "$mb" >"$file"
  bytes=$(stat -c %s "$file")
  echo
  echo "== Open $mb MB ($bytes bytes, $(wc -l <"$file") lines), until the window is idle; $runs rounds"
  declare -A seconds=() peaks=()
  for ((round = 1; round <= runs; ++round)); do
    for editor in "${editors[@]}"; do
      [[ -n "$editor" ]] || continue
      cat "$file" >/dev/null  # each run finds the file in the page cache
      out=$(run_editor "$editor" "$file") || { echo "$editor: no figures"; continue; }
      printf '  round %d %-13s %s\n' "$round" "$editor" "${out% pid=*}"
      seconds[$editor]+="$(figure seconds "$out") "
      peaks[$editor]+="$(figure peak_kib "$out") "
    done
  done
  best_other='' best_time=''
  for editor in "${editors[@]}"; do
    [[ -n "$editor" && -n "${seconds[$editor]:-}" ]] || continue
    s=$(tr ' ' '\n' <<<"${seconds[$editor]}" | median)
    p=$(tr ' ' '\n' <<<"${peaks[$editor]}" | median)
    seconds[$editor]=$s
    peaks[$editor]=$p
    if [[ $editor != vostrel* ]] && { [[ -z "$best_time" ]] || awk -v a="$s" -v b="$best_time" 'BEGIN { exit !(a < b) }'; }; then
      best_other=$editor best_time=$s
    fi
  done
  for editor in "${editors[@]}"; do
    [[ -n "$editor" && -n "${seconds[$editor]:-}" ]] || continue
    printf '%-13s %6.2f s  peak %5d MB  peak/file %s\n' "$editor" "${seconds[$editor]}" \
      $((${peaks[$editor]} / 1024)) "$(ratio $((${peaks[$editor]} * 1024)) "$bytes")"
  done
  for editor in vostrel vostrel-a11y; do
    [[ -n "${seconds[$editor]:-}" && -n "$best_other" ]] || continue
    echo "ratio $mb MB open $editor/$best_other: time $(ratio "${seconds[$editor]}" "$best_time")," \
      "peak $(ratio "${peaks[$editor]}" "${peaks[$best_other]}"); peak/file $(ratio $((${peaks[$editor]} * 1024)) "$bytes")"
  done
  unset seconds peaks
  rm -f "$file"
done

[[ -n "$line_mb" ]] || exit 0

# One line of line_mb MB: each editor opened, given the focus, left alone for a while, then sent
# keys at the start and at the end of the line; the CPU (program and X server) of each phase.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
idle_seconds=3
keys=5
# Waits until the program and the X server have used at most a tick in half a second (at most a
# minute); says "late" when they never did.
wait_idle() {
  local before after deadline=$((SECONDS + 60))
  before=$(cpu_ticks "$pid" "$xvfb_pid")
  while ((SECONDS < deadline)); do
    sleep 0.5
    after=$(cpu_ticks "$pid" "$xvfb_pid")
    ((after - before <= 1)) && return 0
    before=$after
  done
  echo late
}
file=$work/line-$line_mb.txt
perl -e 'my $n = $ARGV[0] * 1000 * 1000; my $s = "\tmov\tax,0FFh ; 0A5h 12 "; print substr($s x (int($n / length($s)) + 1), 0, $n), "\r\n"' "$line_mb" >"$file"
echo
echo "== one line of $line_mb MB: idle CPU with the focus (${idle_seconds} s), CPU per key ($keys keys at the start, at the end)"
for editor in "${editors[@]}"; do
  [[ -n "$editor" ]] || continue
  out=$(run_editor "$editor" "$file" --keep) || { echo "$editor: no figures"; continue; }
  pid=$(figure pid "$out")
  kept+=("$pid")
  window=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | tail -n 1)
  [[ -n "$window" ]] && xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 1
  before=$(cpu_ticks "$pid")
  sleep "$idle_seconds"
  idle=$(($(cpu_ticks "$pid") - before))
  per_key() {  # the keys that go to the place, then the typed keys, each once the last is done
    local place=$1 total late=''
    # shellcheck disable=SC2086  # the keys, one word each
    xdotool key --clearmodifiers $place
    wait_idle >/dev/null
    total=$(cpu_ticks "$pid" "$xvfb_pid")
    for ((k = 0; k < keys; ++k)); do
      xdotool type --delay 0 x
      [[ -n "$(wait_idle)" ]] && { late=' (still busy after a minute)'; break; }
    done
    awk -v t=$(($(cpu_ticks "$pid" "$xvfb_pid") - total)) -v k=$((k < keys ? k + 1 : keys)) -v hz="$hz" \
      -v late="$late" 'BEGIN { printf "%.1f ms%s", t * 1000 / hz / k, late }'
  }
  if [[ $editor == gvim ]]; then
    xdotool key --clearmodifiers Escape g g i
    wait_idle >/dev/null
    start_ms=$(per_key Home)
    xdotool key --clearmodifiers Escape
    wait_idle >/dev/null
    end_ms=$(per_key shift+a)
  else
    start_ms=$(per_key ctrl+Home)
    end_ms=$(per_key "ctrl+End Up End")  # the last line is the empty one after the break
  fi
  idle_percent=$(awk -v t="$idle" -v s="$idle_seconds" -v hz="$hz" 'BEGIN { printf "%.0f", t * 100 / hz / s }')
  printf '%-13s idle with the focus %3s%% of a core; CPU per key: start %s, end %s\n' \
    "$editor" "$idle_percent" "$start_ms" "$end_ms"
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$work"/.*.swp
done
if [[ -x "$memo_bench" ]]; then
  echo "memo_bench (offscreen, in the text area): one line of $line_mb MB"
  "$memo_bench" --line "$line_mb" "${VOSTREL_LINE_RUNS:-1}" | sed -n '/^medians/,$p'
fi
