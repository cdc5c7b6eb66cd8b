#!/usr/bin/env bash
# Times vostrel-convert on a large generated assembler file beside cp of the same file and a perl
# one-liner doing roughly the same rewrite, for a CR LF and an LF variant of the file; then -o on
# that file beside cp and a sync; then -i over trees of generated sources (find -exec +) beside
# unix2dos -f (Debian's dos2unix package, when installed) and perl -i, and over the tree of 1,000
# files with one process a file (find -exec \;), which shows what starting each costs. Each command runs three
# times (a tree of 100,000 files once); the best wall time counts. Prints throughput, peak memory
# and the ratios.
#
#   bench/compare.sh [PATH-TO-VOSTREL-CONVERT]
#
# The file's size in MB comes from VOSTREL_BENCH_MB (default 100); the trees' sizes in files from
# VOSTREL_BENCH_TREES (default "1000 100000"; empty for none).
set -euo pipefail
cd "$(dirname "$0")/.."

converter=${1:-build/src/cli/vostrel-convert}
size_mb=${VOSTREL_BENCH_MB:-100}
trees=${VOSTREL_BENCH_TREES-1000 100000}
runs=3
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

# Best wall time (microseconds) of the command's runs, and the peak memory (KB) of that run. The
# command's standard output goes to the file out, which no run finds already there.
time_best() {
  local best="" rss=0 i start end elapsed
  for ((i = 0; i < runs; ++i)); do
    rm -f "$work/out"
    sync
    start=$(date +%s%N)
    /usr/bin/time -v -o "$work/time.txt" "$@" >>"$work/out"
    end=$(date +%s%N)
    elapsed=$(((end - start) / 1000))  # microseconds
    if [[ -z "$best" ]] || ((elapsed < best)); then
      best=$elapsed
      rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    fi
  done
  echo "$best $rss"
}

printf '%-8s %-16s %10s %10s %12s\n' variant command "MB/s" "peak RSS" "time"
for variant in crlf lf; do
  file="$work/$variant.asm"
  bytes=$(stat -c %s "$file")
  read -r t_conv m_conv < <(time_best "$converter" "$file")
  read -r t_cp m_cp < <(time_best cp "$file" "$work/out")
  read -r t_perl m_perl < <(time_best perl -pe 's/(?<![\w\$])0(?=[0-9A-Fa-f])/\$/g' "$file")
  for row in "vostrel-convert $t_conv $m_conv" "cp $t_cp $m_cp" "perl $t_perl $m_perl"; do
    read -r name t m <<<"$row"
    awk -v v="$variant" -v n="$name" -v b="$bytes" -v t="$t" -v m="$m" \
      'BEGIN { printf "%-8s %-16s %10.0f %7.1f MB %10.3f s\n", v, n, b / t, m / 1024, t / 1e6 }'
  done
  awk -v c="$t_conv" -v p="$t_cp" -v l="$t_perl" 'BEGIN {
    printf "         vostrel-convert: %.2f x the throughput of cp (target >= 1), %.1f x perl (target >= 20)\n\n", p / c, l / c }'
done
echo "file size: $(stat -c %s "$work/crlf.asm") bytes (CR LF), $(stat -c %s "$work/lf.asm") bytes (LF)"
echo

# -o: the result saved (synced, renamed) beside a plain copy made durable the same way.
file="$work/crlf.asm"
bytes=$(stat -c %s "$file")
read -r t_save m_save < <(time_best "$converter" -o "$work/saved" "$file")
read -r t_copy m_copy < <(time_best sh -c 'cp "$1" "$2" && sync "$2"' sh "$file" "$work/saved")
printf '%-8s %-16s %10s %10s %12s\n' variant command "MB/s" "peak RSS" "time"
for row in "vostrel-convert-o $t_save $m_save" "cp+sync $t_copy $m_copy"; do
  read -r name t m <<<"$row"
  awk -v n="$name" -v b="$bytes" -v t="$t" -v m="$m" \
    'BEGIN { printf "%-8s %-16s %10.0f %7.1f MB %10.3f s\n", "crlf", n, b / t, m / 1024, t / 1e6 }'
done
awk -v c="$t_save" -v p="$t_copy" -v m="$m_save" 'BEGIN {
  printf "         -o: %.2f x the speed of cp+sync (target >= 0.5), peak %.1f MB (target < 32)\n\n", p / c, m / 1024 }'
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
