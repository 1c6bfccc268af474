# The install engine runs with administrator rights: what it loads is what a
# root process trusts. It must load neither Qt, libcurl nor ICU, and hold
# nothing of the settings engine (its settings file beside it is read by its
# own code; its requests need the log, the installer actions and the update
# run, not the settings).
#   cmake -DPROGRAM=<zuv_install_engine> -DSETTINGS=<libpellora_settings.a> -DNM=<nm>
#         -P engine_libraries.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${rc}): ${error}")
endif()
set(refused)
string(REPLACE "\n" ";" lines "${loaded}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^(libQt[^ ]*|libcurl[^ ]*|libicu[^ ]*)")
    list(APPEND refused ${CMAKE_MATCH_1})
  endif()
endforeach()
if(refused)
  list(JOIN refused ", " names)
  message(FATAL_ERROR "${PROGRAM} loads ${names}")
endif()

# The symbols that the settings library alone defines (its own, not the
# inline and template ones every user of a header makes) must not be in the
# program.
function(defined_symbols file out)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${file}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed (${rc}): ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+ [TDBR] [^\n]*" entries "${text}")
  set(names)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE " [TDBR] .*$" "" name "${entry}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
defined_symbols(${SETTINGS} settings_symbols)
defined_symbols(${PROGRAM} program_symbols)
list(LENGTH settings_symbols count)
if(count EQUAL 0)
  message(FATAL_ERROR "${SETTINGS} defines no symbols: not the settings library")
endif()
# A stripped engine lists nothing: it would pass whatever it holds.
list(LENGTH program_symbols count)
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} has no symbol table: nothing to compare")
endif()
set(held ${settings_symbols})
list(REMOVE_DUPLICATES held)
set(not_held ${held})
list(REMOVE_ITEM not_held ${program_symbols})
list(REMOVE_ITEM held ${not_held})
if(held)
  list(LENGTH held count)
  list(SUBLIST held 0 5 first)
  list(JOIN first "\n  " names)
  message(FATAL_ERROR "${PROGRAM} holds ${count} symbols of the settings engine, among them:\n  ${names}")
endif()
message(STATUS "${PROGRAM} loads no Qt, libcurl or ICU and holds nothing of the settings engine")
