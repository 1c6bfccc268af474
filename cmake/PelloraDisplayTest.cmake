# pellora_display_test(<test> COMMAND <command>...): a test that runs test
# cases on a display of its own (xvfb-run) with the outside tools they need,
# in the caller's build folder. Its command runs under gtest_status.sh, whose
# end CTest reads: a failed case, or an end before GoogleTest's summary, fails
# the test whatever else skipped, and so does a filter that selects no case;
# when no case failed and one could not run here (no tool, no FFmpeg, no
# display: each case says which) and skipped, the whole test is reported
# skipped, never passed; and so is a program that runs none of its tests in
# this build (exit code 77). CI installs every tool: `./scripts/test --ci`
# fails when a test labelled "display" was skipped.
include(${CMAKE_CURRENT_LIST_DIR}/PelloraTestRuns.cmake)

function(pellora_display_test test)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND")
  add_test(NAME ${test} COMMAND ${PELLORA_GTEST_STATUS} ${arg_COMMAND}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${test} PROPERTIES LABELS display SKIP_RETURN_CODE 77)
endfunction()
