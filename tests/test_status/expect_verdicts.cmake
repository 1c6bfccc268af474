# cmake -DSOURCE=<project source> -DWORK=<scratch folder> -DCTEST=<ctest> [-DTSAN=ON]
#       -P expect_verdicts.cmake
# Builds and runs the planted test runs of tests/data/test_status and passes
# only when CTest reports each as it should (a failed case, or an end before
# GoogleTest's summary whatever its exit code, fails a test whatever else
# skipped, and so does a display filter that selects no case; a skip mark in
# a failed case's output is no skip; a run that skipped a case and failed
# nothing is a skip, and so is a program that runs none of its tests here; a
# test past its time-out leaves no process of its own running) and the test
# report names the skips' reasons and counts a test that could not run as a
# failure; and nothing a case writes into "~" reaches this home. With TSAN
# the planted project is configured as the ThreadSanitizer build is (no whole
# runs).
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED TSAN)
  set(TSAN OFF)
endif()
file(REMOVE_RECURSE ${WORK})
# What a planted case writes into "~"; the runs must not reach this home.
set(home_write "$ENV{HOME}/.pellora-planted-home-write")
file(REMOVE ${home_write})
foreach(step configure build run)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${SOURCE}/tests/data/test_status -B ${WORK} -G Ninja -DPELLORA_SOURCE=${SOURCE}
                -DPELLORA_TSAN=${TSAN})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${WORK})
  else()
    set(command ${CTEST} --test-dir ${WORK} --parallel 3 --output-junit ${WORK}/results.xml)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  # The planted failures fail the run; nothing else may.
  if(NOT step STREQUAL "run" AND NOT result EQUAL 0)
    message(FATAL_ERROR "The planted test runs did not ${step}")
  endif()
endforeach()

file(READ ${WORK}/results.xml results)
set(failures "")
set(expected
  # display tests
  skipped_and_failed=fail skipped_and_ended=fail skipped_and_passed=notrun passed=run failed_and_ended_well=fail
  failed_and_ended_as_skipped=fail selects_nothing=fail runs_none_here=notrun hangs_with_a_process=fail
  # discovered cases
  Planted.Skips=notrun Planted.Passes=run Planted.FailsShowingAChildsSkip=fail Planted.FailsPrintingTheSkipMark=fail
  Planted.FailsThenEndsWell=fail Planted.FailsThenEndsAsSkipped=fail Planted.WritesIntoItsHome=run
  never_built=notrun)
if(NOT TSAN)
  list(APPEND expected whole.planted_cases=fail)
endif()
foreach(pair IN LISTS expected)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 status)
  string(REPLACE "." "\\." pattern ${name})
  if(NOT results MATCHES "<testcase name=\"${pattern}\"[^>]* status=\"([a-z]+)\"")
    string(APPEND failures "\n  ${name} is not in CTest's results")
  elseif(NOT CMAKE_MATCH_1 STREQUAL status)
    string(APPEND failures "\n  ${name}: ${CMAKE_MATCH_1}, not ${status}")
  endif()
endforeach()
if(TSAN AND results MATCHES "whole\\.planted_cases")
  string(APPEND failures "\n  a whole run was made under ThreadSanitizer")
endif()

# What a failed run says of itself, as CTest kept it (its output has no "<").
foreach(said
    "Planted.FailsThenEndsWell=before GoogleTest's summary"
    "failed_and_ended_as_skipped=before GoogleTest's summary"
    "selects_nothing=ran no case: its filter selects none")
  string(REPLACE "=" ";" said "${said}")
  list(GET said 0 name)
  list(GET said 1 text)
  string(REPLACE "." "\\." pattern ${name})
  if(NOT results MATCHES "<testcase name=\"${pattern}\"[^>]*>[^<]*(<failure[^>]*>[^<]*)?<system-out>[^<]*${text}")
    string(APPEND failures "\n  ${name} does not say: ${text}")
  endif()
endforeach()

if(EXISTS ${home_write})
  file(REMOVE ${home_write})
  string(APPEND failures "\n  a test wrote into the home of the account that runs the tests: ${home_write}")
endif()

# The process the hanging test left in the background (it left its parent,
# so CTest's own end of the test does not reach it) ends with the test.
if(NOT EXISTS ${WORK}/background.pid)
  string(APPEND failures "\n  the hanging test wrote no pid of its background process")
else()
  file(STRINGS ${WORK}/background.pid background LIMIT_COUNT 1)
  set(running TRUE)
  foreach(attempt RANGE 100)
    # A zombie is an ended process nobody reaped (the system's first process
    # here may not).
    set(state "")
    if(EXISTS /proc/${background}/stat)
      file(READ /proc/${background}/stat stat)
      string(REGEX REPLACE "^[0-9]+ \\(.*\\) ([A-Za-z]).*" "\\1" state "${stat}")
    endif()
    if(state STREQUAL "" OR state STREQUAL "Z" OR state STREQUAL "X")
      set(running FALSE)
      break()
    endif()
    execute_process(COMMAND sleep 0.1)
  endforeach()
  if(running)
    execute_process(COMMAND kill -KILL ${background})
    string(APPEND failures "\n  the hanging test's background process ${background} ran on after the test")
  endif()
endif()

find_program(PYTHON python3 REQUIRED)
execute_process(COMMAND ${PYTHON} ${SOURCE}/scripts/test_report.py ${WORK}/results.xml
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
message("${report}")
if(result EQUAL 0)
  string(APPEND failures "\n  the test report passed a test that could not run")
endif()
if(TSAN)
  set(counts "Tests that ran: 13 of 17 (3 passed, 10 failed); 3 skipped; 1 could not run\n")
else()
  set(counts "Tests that ran: 14 of 18 (3 passed, 11 failed); 3 skipped; 1 could not run\n")
endif()
foreach(text "  cannot run here (2): "
             "  planted: runs none of its tests here (1): runs_none_here\n"
             "test report: never_built could not run: Unable to find executable: "
             "${counts}")
  string(FIND "${report}" "${text}" at)
  if(at LESS 0)
    string(STRIP "${text}" text)
    string(APPEND failures "\n  the test report does not say: ${text}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The planted test runs were not reported as they ended:${failures}")
endif()
