# cmake -DSRC=<src folder> -P CheckNoShell.cmake
# No command shell anywhere: programs are started from argument lists
# (launch_child), never through system(), popen(), wordexp() or a shell
# program given a command text.
set(patterns
    "popen[ \t]*\\("
    "(^|[^A-Za-z0-9_:.>])system\\("
    "std::system[ \t]*\\("
    "wordexp[ \t]*\\("
    "\"/bin/(ba|da|z|k|c|tc)?sh\""
    "\"(ba|da|z|k|c|tc)?sh\"[ \t]*,[ \t]*\"-c\"")
file(GLOB_RECURSE files ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.c ${SRC}/*.inc)
set(failures "")
foreach(file IN LISTS files)
  foreach(pattern IN LISTS patterns)
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${SRC} ${file})
      string(STRIP "${line}" line)
      string(APPEND failures "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A command shell is used:${failures}")
endif()
