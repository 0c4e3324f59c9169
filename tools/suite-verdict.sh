# Sourced by asan.sh and valgrind.sh: the verdict on a run of the test suite
# under a checking tool. The run is clean when the suite exited with 0, reached
# its summary line with no failure (a tool's abort can leave the exit status
# at 0), and the tool reported no error and no leak in the package's code.
# Sets `verdict`, prints the verdict line and returns non-zero unless clean.
#
#   suite_verdict TOOL STATUS TESTS-LOG ERRORS LEAKS DETAILS
suite_verdict() {
  verdict=CLEAN
  [ "$2" -eq 0 ] || verdict=FAILED
  grep -aq "^testthat: [0-9]* passed, 0 failed" "$3" || verdict=FAILED
  [ "$4" -eq 0 ] && [ "$5" -eq 0 ] || verdict=FAILED
  [ "$verdict" = CLEAN ] || grep -aE "failed|Failure|Error" "$3" | head -n 20
  echo "$1: $verdict (test suite exit status $2, $6)"
  [ "$verdict" = CLEAN ]
}
