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
