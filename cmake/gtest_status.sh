#!/usr/bin/env bash
# gtest_status.sh [--whole] COMMAND [ARGUMENT]...
# Runs a GoogleTest program (or what starts one: xvfb-run, env) for CTest,
# passing its output on as it comes, and ends so that CTest reports what its
# cases did:
# - a failure when the program ended before GoogleTest's summary, whatever its
#   status (GoogleTest makes the file TEST_PREMATURE_EXIT_FILE names as it
#   starts and removes it after its summary: a case that called exit(0) or
#   exit(77), or a forked child that returned into GoogleTest, leaves it);
# - the program's own status when that is not 0 (a failed case or a crash
#   fails the test whatever else skipped; 77 from a program that runs none of
#   its tests in this build, before GoogleTest started or having removed the
#   file, stays a skip);
# - a failure when its summary says it ran no case (a filter that selects
#   nothing), or when there is no summary at all;
# - 77, the test's SKIP_RETURN_CODE, when it ended well and its summary lists
#   skipped cases; with --whole (a whole program, not a chosen few of its
#   cases) a skipped case does not make the run a skip;
# - else 0.
# Each run gets a home and a private runtime folder of its own, removed after
# it: nothing a test writes under "~" reaches the home of the account that
# runs the tests, and no two runs meet in the user's runtime folder. The
# program runs in a process group of its own, which is ended when it ends or
# when this script is killed (CTest's time-out ends this script and the
# processes below it, not a process that left its parent): nothing a test
# started in the background outlives it.
# A listing of the cases (test discovery) runs as it is.
set -uo pipefail
whole=
if [ "${1-}" = --whole ]; then
  whole=1
  shift
fi
for arg in "$@"; do
  [ "$arg" != --gtest_list_tests ] || exec "$@"
done

me=gtest_status.sh
run=$(mktemp -d "${TMPDIR:-/tmp}/pellora-run.XXXXXX") || exit 1
if ! mkdir -m 0700 "$run/home" "$run/runtime" || ! mkfifo "$run/alive" "$run/output"; then
  rm -rf "$run"
  exit 1
fi

# The watcher, outside this script's tree of processes: it reads the test's
# process group from "alive", then waits for this script to write "ended" or
# to die; on a death it ends the group. Either way it removes the run's folder.
# An interrupt from the terminal (Ctrl+C) ends CTest and this script; the
# test's group is not in the terminal's foreground, and the watcher ends it.
( (
  exec </dev/null >/dev/null 2>&1
  trap '' HUP INT QUIT TERM
  group='' ended=''
  {
    read -r group
    read -r ended
  } <"$run/alive"
  [ -n "$ended" ] || [ -z "$group" ] || kill -KILL -- "-$group"
  rm -rf "$run"
) & )
exec {alive}>"$run/alive"

export TEST_PREMATURE_EXIT_FILE="$run/unfinished"
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME

# The output (standard error with it) as it comes, and what GoogleTest's last
# summary says: how many cases ran, and whether it lists skipped ones.
awk -v summary="$run/summary" '
  { print; fflush() }
  /\[==========\] [0-9]+ tests? from [0-9]+ test (suites?|cases?) ran\./ {
    match($0, /\[==========\] [0-9]+/)
    ran = substr($0, RSTART + 13, RLENGTH - 13)
    skipped = 0
  }
  /\[  SKIPPED \] .*[0-9]+ tests?, listed below:$/ { skipped = 1 }
  END { printf "%s %d\n", ran == "" ? "none" : ran, skipped > summary }' <"$run/output" {alive}>&- &
reader=$!
set -m
"$@" >"$run/output" 2>&1 {alive}>&- &
program=$!
set +m
echo "$program" >&"$alive"
wait "$program" 2>/dev/null
status=$?
# What it left running in its group ends with it.
kill -KILL -- "-$program" 2>/dev/null
wait "$reader"
read_status=$?
ran=none skipped=0
[ "$read_status" -ne 0 ] || read -r ran skipped <"$run/summary" || read_status=1

verdict=0
if [ -e "$TEST_PREMATURE_EXIT_FILE" ]; then
  echo "$me: the test program ended (status $status) before GoogleTest's summary: a case ended the program," \
       "or a child it forked ran on in GoogleTest; the cases after it did not run"
  verdict=$status
  [ "$status" -ne 0 ] && [ "$status" -ne 77 ] || verdict=1
elif [ "$status" -gt 128 ]; then
  echo "$me: the test program was ended by signal $((status - 128))"
  verdict=$status
elif [ "$status" -ne 0 ]; then
  verdict=$status
elif [ "$read_status" -ne 0 ]; then
  echo "$me: the output could not be read (awk ended with $read_status)"
  verdict=1
elif [ "$ran" = none ]; then
  echo "$me: the test program ended well without GoogleTest's summary"
  verdict=1
elif [ "$ran" -eq 0 ]; then
  echo "$me: the test program ran no case: its filter selects none"
  verdict=1
elif [ "$skipped" -eq 1 ] && [ -z "$whole" ]; then
  verdict=77
fi
echo ended >&"$alive"
exit "$verdict"
