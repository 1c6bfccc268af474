# cmake -DSOURCE=<project source> -DWORK=<scratch folder> -DCTEST=<ctest> -P expect_verdicts.cmake
# Builds and runs the planted test runs of tests/data/test_status and passes
# only when CTest reports each as it should (a failed case, or an end before
# GoogleTest's summary, fails a test whatever else skipped; a run that
# skipped a case and failed nothing is a skip) and the test report names the
# skip's reason and counts a test that could not run as a failure.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
foreach(step configure build run)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${SOURCE}/tests/data/test_status -B ${WORK} -G Ninja -DPELLORA_SOURCE=${SOURCE})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${WORK})
  else()
    set(command ${CTEST} --test-dir ${WORK} --output-junit ${WORK}/results.xml)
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
foreach(pair skipped_and_failed=fail skipped_and_ended=fail skipped_and_passed=notrun passed=run
             Planted.FailsShowingAChildsSkip=fail never_built=notrun)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 expected)
  string(REPLACE "." "\\." pattern ${name})
  if(NOT results MATCHES "<testcase name=\"${pattern}\"[^>]* status=\"([a-z]+)\"")
    string(APPEND failures "\n  ${name} is not in CTest's results")
  elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
    string(APPEND failures "\n  ${name}: ${CMAKE_MATCH_1}, not ${expected}")
  endif()
endforeach()

find_program(PYTHON python3 REQUIRED)
execute_process(COMMAND ${PYTHON} ${SOURCE}/scripts/test_report.py ${WORK}/results.xml
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
message("${report}")
if(result EQUAL 0)
  string(APPEND failures "\n  the test report passed a test that could not run")
endif()
foreach(text "  cannot run here (1): skipped_and_passed\n"
             "test report: never_built could not run: Unable to find executable: "
             "Tests that ran: 4 of 6 (1 passed, 3 failed); 1 skipped; 1 could not run\n")
  string(FIND "${report}" "${text}" at)
  if(at LESS 0)
    string(STRIP "${text}" text)
    string(APPEND failures "\n  the test report does not say: ${text}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The planted test runs were not reported as they ended:${failures}")
endif()
