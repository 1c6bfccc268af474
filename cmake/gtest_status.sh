#!/usr/bin/env bash
# gtest_status.sh COMMAND [ARGUMENT]...
# Runs a GoogleTest program (or what starts one: xvfb-run, env) for CTest,
# passing its output on as it comes, and ends so that CTest reports what its
# cases did: with the program's own status when that is not 0 (a failed
# case, a crash or an early end fails the test whatever else skipped; 77, a
# program that runs none of its tests in this build, stays a skip); with 77,
# the test's SKIP_RETURN_CODE, when it ended well and GoogleTest listed
# skipped cases; else with 0.
set -uo pipefail
"$@" 2>&1 | awk '
  { print; fflush() }
  /\[  SKIPPED \] .*[0-9]+ tests?, listed below:$/ { skipped = 1 }
  END { exit skipped ? 77 : 0 }'
statuses=("${PIPESTATUS[@]}")
[ "${statuses[0]}" -eq 0 ] || exit "${statuses[0]}"
case "${statuses[1]}" in
  0 | 77) exit "${statuses[1]}" ;;
  *) echo "gtest_status.sh: the output could not be read (awk ended with ${statuses[1]})"; exit 1 ;;
esac
