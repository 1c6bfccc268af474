# How CTest runs the test programs. Every run of one goes through
# gtest_status.sh (its verdicts: a failed case fails the test whatever else
# skipped, an end before GoogleTest's summary fails it whatever the exit code,
# a filter that selects no case fails it, a run is skipped only when it ended
# well and GoogleTest skipped its cases; and nothing it started outlives it):
# the cases discovered one by one, the whole programs and the display tests
# (PelloraDisplayTest.cmake) alike.
include(GoogleTest)

set(PELLORA_GTEST_STATUS ${CMAKE_CURRENT_LIST_DIR}/gtest_status.sh)

# pellora_discovered_cases(<program> [gtest_discover_tests options...]): a
# CTest test for each case of the program, run through gtest_status.sh (the
# program's CROSSCOMPILING_EMULATOR, which gtest_discover_tests puts before
# each case's command). gtest_discover_tests gives every case the skip rule
# SKIP_REGULAR_EXPRESSION "\[  SKIPPED \]", which wins over the exit status:
# a failed case whose output held the mark (a child's output, a log line)
# would read as skipped. The rule is taken out of the list it writes, once it
# has written it (PelloraDiscoveredCases.cmake).
function(pellora_discovered_cases program)
  set_property(TARGET ${program} PROPERTY CROSSCOMPILING_EMULATOR ${PELLORA_GTEST_STATUS})
  gtest_discover_tests(${program} ${ARGN})
  get_property(counter TARGET ${program} PROPERTY CTEST_DISCOVERED_TEST_COUNTER)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DCASES=${CMAKE_CURRENT_BINARY_DIR}/${program}[${counter}]_tests.cmake"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PelloraDiscoveredCases.cmake
    VERBATIM)
endfunction()

# pellora_whole_run(<program> [PROPERTIES <property> <value>...]): the test
# "whole.<program>", the whole program in one process, in an order of its own
# each time (GoogleTest prints the seed; --gtest_random_seed repeats it): a
# fault that needs two tests in one process is seen here. A skipped case does
# not make it a skip.
# Not under ThreadSanitizer (PELLORA_TSAN): a test that forks a child which
# starts threads fails there once earlier tests left threads running (the
# child reuses their stacks, which the runtime still counts as theirs: "dup
# thread with used id", exit code 66), and so would every whole run that
# forks. The cases run one by one there under the same verdicts.
function(pellora_whole_run program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  if(PELLORA_TSAN)
    return()
  endif()
  add_test(NAME whole.${program} COMMAND ${PELLORA_GTEST_STATUS} --whole $<TARGET_FILE:${program}> --gtest_shuffle)
  set_tests_properties(whole.${program} PROPERTIES ${arg_PROPERTIES} LABELS whole)
endfunction()
