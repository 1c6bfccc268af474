# cmake -DCASES=<the list gtest_discover_tests wrote> -P PelloraDiscoveredCases.cmake
# Takes the skip rule "\[  SKIPPED \]" out of every discovered case of the
# list (PelloraTestRuns.cmake says why): a case is skipped only by its status,
# as gtest_status.sh decides it. Fails when the list still names a skip rule,
# in case a later CMake writes it otherwise.
file(READ "${CASES}" cases)
string(REPLACE [===[ SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]===] "" cases "${cases}")
if(cases MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CASES} still gives its cases a skip rule of the output; only their status may skip them")
endif()
file(WRITE "${CASES}" "${cases}")
