# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The checks' own vocabulary, shared by the package scripts: each check passes or fails with a
# line the test command counts ("PASS: ..." / "FAIL: ..."), and a failure shows what the command
# said. Sourced, not run.

passed=0 failed=0
pass() {
  echo "PASS: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# check WHAT COMMAND...: passes when the command succeeds; shows its output (its last 40 lines)
# when it fails.
check() {
  local what=$1 output
  shift
  if output=$("$@" 2>&1); then
    pass "$what"
  else
    fail "$what"
    [[ -n "$output" ]] && sed 's/^/    /' <<<"$output" | tail -n 40
  fi
}
# lintian_verdict WHERE OUTPUT [STATUS] [EXPECTED...]: one check on what lintian --pedantic said
# (OUTPUT, with its exit STATUS): it passes when lintian ran and reported no error and no warning
# other than the EXPECTED ones, each given as "TAG[ WORDS]=why" (WORDS: the start of what follows
# the tag). Every tag lintian showed is listed, an expected one with its why.
lintian_verdict() {
  local where=$1 output=$2 status=${3:-0}
  shift 3
  local entry line rest known unexpected=0
  while IFS= read -r line; do
    [[ -z $line || $line == N:* || $line == *"running with root privileges"* ]] && continue
    if [[ $line =~ ^[EW]:\  ]]; then
      rest=$(sed -E 's/^[EW]: [^:]+: //' <<<"$line")
      known=''
      for entry in "$@"; do
        if [[ $rest == "${entry%%=*}" || $rest == "${entry%%=*} "* ]]; then
          known=${entry#*=}
          break
        fi
      done
      if [[ -n $known ]]; then
        echo "    lintian: $line   (expected: $known)"
      else
        echo "    lintian: $line"
        unexpected=$((unexpected + 1))
      fi
    else
      echo "    lintian: $line"
    fi
  done <<<"$output"
  # lintian's own exit status is 1 for an error tag and 2 when it could not run.
  if ((unexpected == 0 && status < 2)); then
    pass "$where: lintian --pedantic reports no error and no warning but the expected ones"
  else
    fail "$where: lintian --pedantic reports no error and no warning but the expected ones ($unexpected others, exit status $status)"
  fi
}

# Warnings lintian gives this package wherever it runs, and why they stay.
lintian_expected=(
  "initial-upload-closes-no-bugs=not in Debian yet, so there is no ITP bug for the first entry to close"
)
