# Compile options for our own code.
set(PELLORA_WARNINGS -Wall -Wextra -Werror)
set(PELLORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
# ThreadSanitizer at -O1 (over the Debug build's -O0): instrumented code at -O0
# runs too slowly for the suite's bounds on a busy machine.
set(PELLORA_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
# The fuzz build (clang): every unit of ours is instrumented for the
# fuzzer's coverage, the libraries, the owners of the precompiled headers
# (whose options a unit that takes them must share) and the targets alike.
# The code base is warning-free under g++; clang's own warnings are shown but
# do not stop this build.
set(PELLORA_FUZZ_INSTRUMENT OFF)
if(PELLORA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PELLORA_FUZZ_INSTRUMENT ON)
  set(PELLORA_WARNINGS -Wall -Wextra)
endif()

function(pellora_target_options target)
  target_compile_options(${target} PRIVATE ${PELLORA_WARNINGS})
  if(PELLORA_FUZZ_INSTRUMENT)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(PELLORA_ASAN)
    target_compile_options(${target} PRIVATE ${PELLORA_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${PELLORA_SANITIZE_FLAGS})
    target_compile_definitions(${target} PRIVATE PELLORA_ASAN=1)
  endif()
  if(PELLORA_TSAN)
    target_compile_options(${target} PRIVATE ${PELLORA_TSAN_FLAGS} -O1)
    target_link_options(${target} PRIVATE ${PELLORA_TSAN_FLAGS})
    target_compile_definitions(${target} PRIVATE PELLORA_TSAN=1)
  endif()
endfunction()

# pellora_library(<target> <folder under src/> [PARTS <folders>...] [LIBS <outside libraries>...])
# Builds every .cpp/.c directly in the folder (not its subfolders), and in the
# PARTS folders, into one static library. A folder without sources yet
# defines no target. A folder that is already part of another library defines
# no library of its own: <target> is then another name of that library.
function(pellora_library target folder)
  cmake_parse_arguments(A "" "" "PARTS;LIBS" ${ARGN})
  get_property(owner GLOBAL PROPERTY PELLORA_FOLDER_OWNER_${folder})
  if(owner)
    if(TARGET ${owner})
      add_library(${target} ALIAS ${owner})
    endif()
    return()
  endif()
  set(sources)
  foreach(dir IN ITEMS ${folder} ${A_PARTS})
    file(GLOB found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp
         ${PROJECT_SOURCE_DIR}/src/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(part IN LISTS A_PARTS)
    set_property(GLOBAL PROPERTY PELLORA_FOLDER_OWNER_${part} ${target})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_LIBS})
  pellora_target_options(${target})
  set_property(GLOBAL APPEND PROPERTY PELLORA_LIBRARIES ${target})
endfunction()

# Links <target> with those of <deps> that exist.
function(pellora_link_existing target)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/PelloraLayers.cmake)

# Links every library and program of the layer table with those libraries
# of its line that exist, so that the table is the one place our links are
# stated. Call it once every target of ours is defined.
function(pellora_link_layers)
  get_property(table GLOBAL PROPERTY PELLORA_LAYER_TARGETS)
  foreach(target IN LISTS table)
    get_property(uses GLOBAL PROPERTY PELLORA_LAYER_USES_${target})
    pellora_link_existing(${target} ${uses})
  endforeach()
endfunction()

# pellora_layer_violations(<out> <targets>...): one line for each link of a
# target to one of ours that the layer table does not let it use, and for each
# library that has no line in the table.
function(pellora_layer_violations out)
  get_property(table GLOBAL PROPERTY PELLORA_LAYER_TARGETS)
  set(found)
  foreach(target IN LISTS ARGN)
    if(NOT target IN_LIST table)
      list(APPEND found "${target} has no line in the layer table (cmake/PelloraLayers.cmake)")
      continue()
    endif()
    pellora_layer_allowed(${target} allowed)
    get_target_property(deps ${target} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(real ${dep} ALIASED_TARGET)
      if(real)
        set(dep ${real})
      endif()
      if(dep IN_LIST table AND NOT dep IN_LIST allowed)
        list(APPEND found "${target} links ${dep}, which the layer table does not let it use")
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Stops the configuration when a library or program of ours links one of ours
# that the layer table does not let it use (one above it or beside it), and
# adds the test that holds every folder's includes to the same table (and the
# tests that no unit runs a shell, parses JSON past the one reader or casts a
# result away).
function(pellora_check_layers)
  get_property(libs GLOBAL PROPERTY PELLORA_LIBRARIES)
  get_property(table GLOBAL PROPERTY PELLORA_LAYER_TARGETS)
  set(targets ${libs})
  foreach(target IN LISTS table)
    if(TARGET ${target} AND NOT target IN_LIST targets)
      list(APPEND targets ${target})
    endif()
  endforeach()
  pellora_layer_violations(found ${targets})
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "Links that run against the layer table:\n  ${text}")
  endif()
  if(PELLORA_TESTS)
    add_test(NAME layering_includes
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
    add_test(NAME no_shell
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoShell.cmake)
    add_test(NAME json_single_reader
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckJsonReader.cmake)
    add_test(NAME results_not_cast_away
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckResultsKept.cmake)
  endif()
endfunction()

# Precompiled headers: the outside headers that most units include, compiled
# once per kind of target and shared by every target of that kind. GCC takes a
# precompiled header only when it was made with the options of the unit that
# uses it (position-independent code, the GoogleTest and Qt settings), so each
# kind has an owner target of its own:
#   lib     libraries: the standard library, nlohmann/json, Boost.Describe
#   lib_qt  libraries of Qt Widgets: lib's and Qt's
#   test    test programs: lib's and GoogleTest's
#   test_qt test programs of Qt libraries: test's and Qt's
set(PELLORA_PCH_STD
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <shared_mutex> <sstream> <string>
    <string_view> <thread> <unordered_map> <variant> <vector> <immintrin.h>
    <nlohmann/json.hpp> <boost/describe.hpp> <boost/mp11/algorithm.hpp>)
set(PELLORA_PCH_QT
    <QApplication> <QBoxLayout> <QImage> <QLabel> <QObject> <QPixmap> <QPointer> <QPushButton> <QString>
    <QTimer> <QWidget>)
set(PELLORA_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# ccache caches a unit that takes a precompiled header only when it may
# ignore the header's macro definitions and time macros (no unit uses
# __DATE__ or __TIME__): a ccache launcher is given these settings.
if(PELLORA_PCH)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
      set(sloppiness "pch_defines,time_macros")
      if(DEFINED ENV{CCACHE_SLOPPINESS})
        set(sloppiness "$ENV{CCACHE_SLOPPINESS},${sloppiness}")
      endif()
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${sloppiness} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()

# pellora_use_pch(<target> <kind>): <target> takes the precompiled headers of
# <kind> (lib, lib_qt, test or test_qt); nothing when PELLORA_PCH is off.
function(pellora_use_pch target kind)
  if(NOT PELLORA_PCH OR NOT TARGET ${target})
    return()
  endif()
  set(owner pellora_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
    if(kind MATCHES "^test")
      # A program, so that its options are those of the test programs.
      file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the precompiled headers of the test programs.\nint main() { return 0; }\n")
      add_executable(${owner} ${source})
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
      set(headers ${PELLORA_PCH_STD} ${PELLORA_PCH_GTEST})
    elseif(kind MATCHES "^lib")
      file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the precompiled headers of the libraries.\n")
      add_library(${owner} OBJECT ${source})
      set(headers ${PELLORA_PCH_STD})
    else()
      message(FATAL_ERROR "No precompiled headers of kind ${kind}")
    endif()
    target_link_libraries(${owner} PRIVATE nlohmann_json::nlohmann_json Boost::headers)
    if(kind MATCHES "_qt$")
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
      list(APPEND headers ${PELLORA_PCH_QT})
    endif()
    pellora_target_options(${owner})
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# pellora_links_qt(<out> <targets>...): whether any of <targets> links Qt,
# directly or through our own libraries.
function(pellora_links_qt out)
  set(todo ${ARGN})
  set(seen)
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(found TRUE)
    elseif(TARGET ${item})
      get_target_property(real ${item} ALIASED_TARGET)
      if(real)
        set(item ${real})
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        get_target_property(deps ${item} LINK_LIBRARIES)
        if(deps)
          list(APPEND todo ${deps})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
