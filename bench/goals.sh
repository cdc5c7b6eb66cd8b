#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Runs the project's side-by-side benchmarks and prints every ratio they give at the end: the
# window's Open and keys beside gvim and Geany (bench/open-compare.sh) and the converter beside cp,
# perl and diff (bench/compare.sh), so that a change can be held against the figures it is to keep.
#
#   bench/goals.sh [BUILD-FOLDER]     (default build)
#
# The converter's file is 1 GiB unless VOSTREL_BENCH_MB says otherwise; the other variables of the
# two scripts pass through. Set VOSTREL_GOALS_SKIP to "open" or "convert" to leave one out.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
skip=${VOSTREL_GOALS_SKIP:-}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
if [[ "$skip" != open ]]; then
  echo "== bench/open-compare.sh"
  bench/open-compare.sh "$build" 2>&1 | tee "$logs/open.txt" || status=1
fi
if [[ "$skip" != convert ]]; then
  echo "== bench/compare.sh"
  VOSTREL_BENCH_MB=${VOSTREL_BENCH_MB:-1074} bench/compare.sh "$build/src/cli/vostrel-convert" 2>&1 |
    tee "$logs/convert.txt" || status=1
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== the ratios"
for log in "$logs"/open.txt "$logs"/convert.txt; do
  [[ -f "$log" ]] || continue
  # The lines that hold a ratio ("1.23x", "0.97 x") or a figure against a target.
  grep -E '^ratio |[0-9] ?x\b|target|idle with the focus|CPU per key|one layout of|keys at the' "$log" |
    grep -v '^  round '
done
exit "$status"
