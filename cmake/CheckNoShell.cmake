# cmake -DSRC=<src folder> -P CheckNoShell.cmake
# No command shell anywhere: programs are started from argument lists
# (launch_child), never through system(), popen(), wordexp() or a shell
# program given a command text.
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
pellora_scan_sources(${SRC} failures ""
    "popen[ \t]*\\("
    "(^|[^A-Za-z0-9_:.>])system\\("
    "std::system[ \t]*\\("
    "wordexp[ \t]*\\("
    "\"/bin/(ba|da|z|k|c|tc)?sh\""
    "\"(ba|da|z|k|c|tc)?sh\"[ \t]*,[ \t]*\"-c\"")
if(failures)
  message(FATAL_ERROR "A command shell is used:${failures}")
endif()
