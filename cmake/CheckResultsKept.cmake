# cmake -DSRC=<src folder> -P CheckResultsKept.cmake
# A result is never cast away: no "(void)", "static_cast<void>" or
# "std::ignore =" takes a call that answers a zuv::TResult or TResultOf, nor
# a variable of either type. A result dropped on purpose goes through
# zuv::drop_result(result, "why") (core/platform/result.h).
#
# A call answers a result when its name is declared anywhere under SRC with
# a result as its type: a function or member ("zuv::TResult save(",
# "TResultOf<std::string> read_text("), or a std::function member
# ("std::function<zuv::TResult(...)> answer"). The name decides, not the
# class: an overload of the same name that answers something else is held to
# the rule too. A call counts at the outer level of the expression cast, also
# when a member is called on its answer ("(void)save().ok()"); a call in the
# arguments of another does not. A variable counts when it is declared with
# a result type in the same file. Results reached through a type alias or an
# "auto" function are not seen. tests/data/results_kept holds a unit that casts
# results away in each of these ways, which the check must refuse.
cmake_minimum_required(VERSION 3.25)

set(name_pattern "[A-Za-z_][A-Za-z0-9_]*")
set(space "[ \t\r\n]")
set(result_type "TResult(Of${space}*<[^;{}()]*>)?")

file(GLOB_RECURSE files ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.c ${SRC}/*.inc)

# The text of a file as the checks read it: without line comments, and with
# square brackets as braces (a bracket would stop CMake's lists from splitting).
function(code_of file out)
  file(READ ${file} text)
  string(REPLACE "[" "{" text "${text}")
  string(REPLACE "]" "}" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Every name declared as answering a result.
set(result_names "")
foreach(file IN LISTS files)
  code_of(${file} text)
  string(REGEX MATCHALL "${result_type}${space}*[&*]?${space}+(${name_pattern}::)*${name_pattern}${space}*\\("
         found "${text}")
  foreach(declaration IN LISTS found)
    if(declaration MATCHES "(${name_pattern})${space}*\\($")
      list(APPEND result_names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  string(REGEX MATCHALL "function${space}*<${space}*(zuv::)?${result_type}${space}*\\([^;{}]*\\)${space}*>${space}+${name_pattern}"
         found "${text}")
  foreach(declaration IN LISTS found)
    if(declaration MATCHES "(${name_pattern})$")
      list(APPEND result_names ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES result_names)

# The expression `expression` with every parenthesised group, innermost
# first, replaced by "@": "a.b(x(y)).c()" -> "a.b@.c@".
function(flattened expression out)
  set(previous "")
  while(NOT expression STREQUAL previous)
    set(previous "${expression}")
    string(REGEX REPLACE "\\([^()]*\\)" "@" expression "${expression}")
  endwhile()
  set(${out} "${expression}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(file IN LISTS files)
  code_of(${file} text)
  if(NOT text MATCHES "\\(${space}*void${space}*\\)|static_cast${space}*<${space}*void${space}*>|std::ignore")
    continue()
  endif()
  # The variables of this file that hold a result.
  string(REGEX MATCHALL "${result_type}${space}+${name_pattern}${space}*[=({;]" declared "${text}")
  set(result_variables "")
  foreach(declaration IN LISTS declared)
    if(declaration MATCHES "(${name_pattern})${space}*.$")
      list(APPEND result_variables ${CMAKE_MATCH_1})
    endif()
  endforeach()
  file(RELATIVE_PATH shown_file ${SRC} ${file})
  set(rest "${text}")
  set(line 1)
  while(rest MATCHES "(^|[^A-Za-z0-9_])(\\(${space}*void${space}*\\)|static_cast${space}*<${space}*void${space}*>|std::ignore${space}*=)([^;]*)")
    # Not a parameter list "f(void)": a cast follows no name.
    set(lead "${CMAKE_MATCH_1}")
    set(cast "${CMAKE_MATCH_2}")
    set(expression "${CMAKE_MATCH_3}")
    set(whole "${CMAKE_MATCH_0}")
    string(FIND "${rest}" "${whole}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}${lead}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(LENGTH "${whole}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)

    flattened("${expression}" flat)
    string(STRIP "${flat}" flat)
    # static_cast<void>(x), (void)(x): the expression inside.
    if(flat STREQUAL "@" AND expression MATCHES "^${space}*\\((.*)\\)${space}*$")
      flattened("${CMAKE_MATCH_1}" flat)
      string(STRIP "${flat}" flat)
    endif()
    set(refused "")
    if(flat MATCHES "@")
      # The calls of the outer level: the last answers what is cast, the
      # others what it is called on ("save().ok()" casts save's result away
      # as surely as "save()" does). Those in the arguments answer the call.
      string(REGEX MATCHALL "${name_pattern}${space}*@" calls "${flat}")
      foreach(call IN LISTS calls)
        string(REGEX REPLACE "${space}*@$" "" called "${call}")
        if(called IN_LIST result_names)
          set(refused "${called}() answers a result")
          break()
        endif()
      endforeach()
    elseif(flat MATCHES "^(${name_pattern})$")
      if(CMAKE_MATCH_1 IN_LIST result_variables)
        set(refused "${CMAKE_MATCH_1} holds a result")
      endif()
    endif()
    if(refused)
      string(REGEX REPLACE "${space}+" " " shown "${cast}${expression}")
      string(STRIP "${shown}" shown)
      string(APPEND failures "\n  ${shown_file}:${line}: ${shown}: ${refused}")
    endif()
    string(REGEX MATCHALL "\n" breaks "${cast}${expression}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
  endwhile()
endforeach()
if(failures)
  message(FATAL_ERROR "Results cast away (drop one on purpose with zuv::drop_result(result, \"why\")):${failures}")
endif()
