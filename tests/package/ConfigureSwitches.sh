#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# Configures the project afresh in a scratch folder, to check what its switches and its build
# dependencies do to the configuration:
#   without-tests        -DBUILD_TESTING=OFF configures no test at all
#   no-private-headers   with Qt's private headers hidden (a private mount namespace with an empty
#                        folder over them), configuring with the tests stops with a message naming
#                        the package, and configuring without them works
#   tests/package/ConfigureSwitches.sh MODE SOURCE SCRATCH GENERATOR COMPILER [HIDDEN FOLDER]
# Exit status 77 (skipped) where the mount namespace cannot be had.
set -uo pipefail
mode=$1 source=$2 scratch=$3 generator=$4 compiler=$5
skipped=77

configure() {
  rm -rf "$scratch"
  cmake -S "$source" -B "$scratch" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" "$@" 2>&1
}

case $mode in
without-tests)
  output=$(configure -DBUILD_TESTING=OFF) || { echo "$output"; echo "configuring without the tests failed"; exit 1; }
  count=$(ctest --test-dir "$scratch" -N | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
  rm -rf "$scratch"
  [[ $count == 0 ]] || { echo "-DBUILD_TESTING=OFF still configured ${count:-an unknown number of} tests"; exit 1; }
  ;;
no-private-headers)
  hidden=$6
  if ! unshare --mount true 2>/dev/null; then
    echo "no mount namespace here (needs root); skipped"
    exit $skipped
  fi
  export source scratch generator compiler hidden
  export -f configure
  unshare --mount bash -c '
    set -uo pipefail
    mount -t tmpfs -o size=1m vostrel-empty "$hidden" || exit 77
    output=$(configure -DBUILD_TESTING=ON); status=$?
    with_tests=$output
    failed=0
    if ((status == 0)); then echo "configuring with the tests worked without Qt'"'"'s private headers"; failed=1; fi
    if grep -q "non-existent path" <<<"$output"; then echo "still the generator'"'"'s bare error:"; failed=1; fi
    if ! grep -q "qt6-base-private-dev" <<<"$output" || ! grep -q "BUILD_TESTING=OFF" <<<"$output"; then
      echo "the message names neither the package nor the way out:"; failed=1
    fi
    ((failed == 0)) || { echo "$output" | tail -n 20; exit 1; }
    output=$(configure -DBUILD_TESTING=OFF) || { echo "$output" | tail -n 20; echo "configuring without the tests failed"; exit 1; }
    echo "with the tests:"
    grep -A3 "CMake Error" <<<"$with_tests"
  '
  status=$?
  rm -rf "$scratch"
  exit $status
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
