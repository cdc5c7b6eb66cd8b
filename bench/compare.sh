#!/usr/bin/env bash
# Times vostrel-convert on a large generated assembler file beside cp of the same file and a perl
# one-liner doing roughly the same rewrite, for a CR LF and an LF variant of the file. Each command
# runs three times; the best wall time counts. Prints throughput, peak memory and the ratios.
#
#   bench/compare.sh [PATH-TO-VOSTREL-CONVERT]
#
# The file's size in MB comes from VOSTREL_BENCH_MB (default 100).
set -euo pipefail
cd "$(dirname "$0")/.."

converter=${1:-build/src/cli/vostrel-convert}
size_mb=${VOSTREL_BENCH_MB:-100}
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
    printf "         vostrel-convert: %.2f x the throughput of cp (target >= 0.5), %.1f x perl (target >= 20)\n\n", p / c, l / c }'
done
echo "file size: $(stat -c %s "$work/crlf.asm") bytes (CR LF), $(stat -c %s "$work/lf.asm") bytes (LF)"
