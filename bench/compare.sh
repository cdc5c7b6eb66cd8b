#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Times vostrel-convert on a large generated assembler file, in a CR LF and an LF variant: to
# standard output (a file) beside cp of the same file and a perl one-liner doing roughly the same
# rewrite (once), and with -o (synced, renamed) beside cp and a sync of the copy. The commands of
# each comparison run interleaved, VOSTREL_BENCH_RUNS times (default 5), each on a fresh output file;
# the median wall time counts, and the load of the machine is printed before and after, since a
# shared machine's other work shows in the times. Then -i over trees of generated sources
# (find -exec +) beside unix2dos -f (Debian's dos2unix package, when installed) and perl -i, and
# over the tree of 1,000 files with one process a file (find -exec \;), which shows what starting
# each costs: best of three runs (a tree of 100,000 files once). Prints throughput, peak memory, the
# bytes read and written, and the ratios, each pair on a line of its own starting with "pair".
#
#   bench/compare.sh [PATH-TO-VOSTREL-CONVERT]
#
# The file's size in MB comes from VOSTREL_BENCH_MB (default 100; 1074 for 1 GiB); the trees'
# sizes in files from VOSTREL_BENCH_TREES (default "1000 100000"; empty for none).
set -euo pipefail
cd "$(dirname "$0")/.."

converter=${1:-build/src/cli/vostrel-convert}
size_mb=${VOSTREL_BENCH_MB:-100}
trees=${VOSTREL_BENCH_TREES-1000 100000}
runs=3
pair_runs=${VOSTREL_BENCH_RUNS:-5}
[[ -x "$converter" ]] || { echo "no executable $converter: build first (cmake --build build)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines as assembler sources hold them: labels, instructions with hexadecimal literals (0FFh,
# 0A5h, 0x1F) and decimals, memory operands, comments (some with an apostrophe), data lines with
# quoted strings.
perl -e '
  use strict; srand(7);
  my $limit = $ARGV[0] * 1000 * 1000;
  my @mn = qw(mov add sub and or xor cmp test push pop lea shl shr inc dec adc sbb);
  my @rg = qw(ax bx cx dx al ah bl bh cl ch si di bp sp);
  my @jmp = qw(jmp jz jnz jc jnc call loop);
  my $out = ""; my $size = 0; my $n = 0;
  while ($size < $limit) {
    my $r = rand(); my $l;
    $n++;
    if    ($r < 0.08) { $l = "label_$n:" }
    elsif ($r < 0.13) { $l = sprintf("\tdb\t\x27Press any key 0 to %d\x27,0Dh,0Ah,0%02Xh,0", $n % 1000, rand 256) }
    elsif ($r < 0.16) { $l = sprintf("; don\x27t change 0%02Xh: it\x27s fixed by the caller", rand 256) }
    elsif ($r < 0.20) { $l = sprintf("\t%s\tlabel_%d", $jmp[rand @jmp], rand $n) }
    elsif ($r < 0.24) { $l = sprintf("\tdw\t0%04Xh,0%04Xh,%d,0x%X", rand 65536, rand 65536, rand 1000, rand 256) }
    else {
      my $op = rand() < 0.6 ? sprintf("0%02Xh", rand 256)
             : rand() < 0.5 ? sprintf("0x%X", rand 256) : int(rand 1000);
      $l = sprintf("\t%s\t%s,%s", $mn[rand @mn], $rg[rand @rg], $op);
      $l .= sprintf(" [bp+0%Xh]", rand 16) if rand() < 0.2;
      $l .= sprintf("\t; step %d of 0%02Xh", rand 1000, rand 256) if rand() < 0.5;
    }
    $out .= "$l\n"; $size += length($l) + 1;
    if (length($out) > 1 << 20) { print $out; $out = "" }
  }
  print $out;
' "$size_mb" >"$work/lf.asm"
perl -pe 's/\n/\r\n/' "$work/lf.asm" >"$work/crlf.asm"
sync  # the files' writeback is not to run into the timings

# The commands given (each a string for sh, with its output going to $work/out or to a file
# it names) run one after the other, and that pair_runs times over. For each command prints a line:
# its median wall time (microseconds), the peak memory (KB) of the median run, and the size of
# what it wrote (the file out or saved) in that run. Every run starts without out and saved, and
# with the page cache's dirty pages written, so that one run's writeback does not fall into the
# next one's time.
time_interleaved() {
  local i c start end
  local -a times
  for ((c = 1; c <= $#; ++c)); do times[c]=""; done
  for ((i = 0; i < pair_runs; ++i)); do
    for ((c = 1; c <= $#; ++c)); do
      rm -f "$work/out" "$work/saved"
      sync
      start=$(date +%s%N)
      /usr/bin/time -v -o "$work/time.txt" sh -c "${!c}" >>"$work/out"
      end=$(date +%s%N)
      local written=0
      [[ -s "$work/saved" ]] && written=$(stat -c %s "$work/saved")
      [[ -s "$work/out" ]] && written=$(stat -c %s "$work/out")
      times[c]+="$(((end - start) / 1000)) $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt") $written"$'\n'
    done
  done
  for ((c = 1; c <= $#; ++c)); do
    printf '%s' "${times[c]}" | sort -n | awk '{ t[NR] = $0 } END { print t[int((NR + 1) / 2)] }'
  done
}

# One command's row: variant, name, MB/s of the input, peak memory, median time, bytes written.
row() {
  awk -v v="$1" -v n="$2" -v b="$3" -v t="$4" -v m="$5" -v w="$6" \
    'BEGIN { printf "%-8s %-18s %8.0f %7.1f MB %9.3f s %12d\n", v, n, b / t, m / 1024, t / 1e6, w }'
}

# A pair: the converter's median time against the other's, and per byte written.
pair() {
  awk -v what="$1" -v other="$2" -v tc="$3" -v wc="$4" -v to="$5" -v wo="$6" -v in_bytes="$7" 'BEGIN {
    printf "pair %-22s %.2f x %s time (target <= 1); %d bytes in, %d out against %d: %.2f x its time per byte written\n",
      what ":", tc / to, other "\x27s", in_bytes, wc, wo, (tc / wc) / (to / wo) }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; medians of $pair_runs interleaved runs"
printf '%-8s %-18s %8s %10s %11s %12s\n' variant command "MB/s" "peak RSS" "time" "written"
pairs=()
for variant in crlf lf; do
  file="$work/$variant.asm"
  bytes=$(stat -c %s "$file")
  {
    read -r t_conv m_conv w_conv
    read -r t_cp m_cp w_cp
  } < <(time_interleaved "exec \"$converter\" \"$file\"" "exec cp \"$file\" \"$work/out\"")
  # perl once: it takes 20 times as long, and its ratio is far from the others' margins.
  read -r t_perl m_perl w_perl < <(pair_runs=1 time_interleaved \
    "exec perl -pe 's/(?<![\\w\\\$])0(?=[0-9A-Fa-f])/\\\$/g' \"$file\"")
  row "$variant" vostrel-convert "$bytes" "$t_conv" "$m_conv" "$w_conv"
  row "$variant" cp "$bytes" "$t_cp" "$m_cp" "$w_cp"
  row "$variant" perl "$bytes" "$t_perl" "$m_perl" "$w_perl"
  awk -v c="$t_conv" -v p="$t_cp" -v l="$t_perl" 'BEGIN {
    printf "         vostrel-convert: %.2f x the throughput of cp (target >= 1), %.1f x perl (target >= 20)\n", p / c, l / c }'
  pairs+=("$(pair "$variant stdout vs cp" cp "$t_conv" "$w_conv" "$t_cp" "$w_cp" "$bytes")")

  # -o: the result saved (synced, renamed) beside a plain copy made durable the same way.
  {
    read -r t_save m_save w_save
    read -r t_copy m_copy w_copy
  } < <(time_interleaved "exec \"$converter\" -o \"$work/saved\" \"$file\"" \
      "cp \"$file\" \"$work/saved\" && exec sync \"$work/saved\"")
  row "$variant" vostrel-convert-o "$bytes" "$t_save" "$m_save" "$w_save"
  row "$variant" cp+sync "$bytes" "$t_copy" "$m_copy" "$w_copy"
  awk -v c="$t_save" -v p="$t_copy" -v m="$m_save" 'BEGIN {
    printf "         -o: %.2f x the speed of cp+sync (target >= 1), peak %.1f MB (target < 32)\n\n", p / c, m / 1024 }'
  pairs+=("$(pair "$variant -o vs cp+sync" cp+sync "$t_save" "$w_save" "$t_copy" "$w_copy" "$bytes")")
done
echo "file size: $(stat -c %s "$work/crlf.asm") bytes (CR LF), $(stat -c %s "$work/lf.asm") bytes (LF)"
printf '%s\n' "${pairs[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
rm -f "$work/lf.asm" "$work/crlf.asm" "$work/saved" "$work/out"

# A tree of small assembler sources: a few KB each, a quarter with CR LF, one in ten already in
# dollar notation with CR LF (which -i leaves alone), the rest with literals to change.
make_tree() {
  perl -e '
    use strict; srand(11);
    my ($root, $count) = @ARGV;
    my @mn = qw(mov add sub and or xor cmp test push pop lea shl shr inc dec);
    my @rg = qw(ax bx cx dx al ah bl bh cl ch si di bp sp);
    for my $i (0 .. $count - 1) {
      my $dir = sprintf("%s/d%04d", $root, int($i / 100));
      mkdir $dir unless -d $dir;
      my $kind = $i % 10 == 0 ? "done" : rand() < 0.25 ? "crlf" : "lf";
      my $size = 1000 + int(rand 4000);
      my $text = "";
      while (length($text) < $size) {
        my $op = $kind eq "done" ? sprintf("\$%02Xh", rand 256)
               : rand() < 0.7 ? sprintf("0%02Xh", rand 256) : int(rand 1000);
        $text .= sprintf("\t%s\t%s,%s\t; step %d\n", $mn[rand @mn], $rg[rand @rg], $op, rand 1000);
      }
      $text =~ s/\n/\r\n/g unless $kind eq "lf";
      open(my $f, ">", sprintf("%s/f%06d.asm", $dir, $i)) or die;
      print $f $text;
      close $f;
    }
  ' "$1" "$2"
}

# Best wall time (microseconds) of running the command over every file of a fresh copy of the
# tree, as find -exec hands them over: all at once with the ending +, one process a file with ;.
time_tree() {
  local pristine=$1 tree_runs=$2 ending=$3 best="" i start end elapsed
  shift 3
  for ((i = 0; i < tree_runs; ++i)); do
    rm -rf "$work/tree"
    cp -a "$pristine" "$work/tree"
    sync
    start=$(date +%s%N)
    find "$work/tree" -type f -name '*.asm' -exec "$@" {} "$ending" >/dev/null
    end=$(date +%s%N)
    elapsed=$(((end - start) / 1000))
    if [[ -z "$best" ]] || ((elapsed < best)); then best=$elapsed; fi
  done
  echo "$best"
}

for count in $trees; do
  pristine="$work/pristine-$count"
  mkdir -p "$pristine"
  make_tree "$pristine" "$count"
  tree_runs=$((count > 10000 ? 1 : runs))
  echo "-i over $count files ($(du -sm "$pristine" | cut -f1) MB), best of $tree_runs:"
  for ending in + ';'; do
    # One process a file shows what starting the program costs; the smallest tree is enough.
    if [[ $ending == ';' ]]; then
      ((count <= 1000)) || continue
      echo "-i one process a file (find -exec ... \\;), best of $tree_runs:"
    fi
    t_conv=$(time_tree "$pristine" "$tree_runs" "$ending" "$converter" -i)
    t_perl=$(time_tree "$pristine" "$tree_runs" "$ending" perl -i -pe 's/(?<![\w\$])0(?=[0-9A-Fa-f])/\$/g')
    t_dos=""
    if command -v unix2dos >/dev/null; then
      t_dos=$(time_tree "$pristine" "$tree_runs" "$ending" unix2dos -q -f)
    fi
    awk -v c="$t_conv" -v p="$t_perl" -v d="$t_dos" 'BEGIN {
      printf "  vostrel-convert -i %8.3f s\n  perl -i -pe        %8.3f s   (vostrel %.2f x its time; target <= 1)\n", c / 1e6, p / 1e6, c / p
      if (d != "") printf "  unix2dos -f        %8.3f s   (vostrel %.2f x its time; target <= 1)\n", d / 1e6, c / d
      else printf "  unix2dos -f        not installed (Debian package dos2unix)\n" }'
  done
  rm -rf "$pristine" "$work/tree"
done
