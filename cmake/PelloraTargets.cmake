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

include(${CMAKE_CURRENT_LIST_DIR}/PelloraLayers.cmake)

# pellora_layer_sources(<target> <out>): every .cpp/.c directly in the folders
# (not their subfolders) of <target>'s line in the layer table.
function(pellora_layer_sources target out)
  get_property(folders GLOBAL PROPERTY PELLORA_LAYER_FOLDERS_OF_${target})
  set(sources)
  foreach(dir IN LISTS folders)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/src/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# pellora_library(<target> [LIBS <outside libraries>...])
# Builds the sources of the folders of <target>'s line in the layer table
# into one static library that uses the outside libraries LIBS; the table
# alone says which folders a library holds. A line whose folders hold no
# sources yet defines no target.
function(pellora_library target)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    list(JOIN A_UNPARSED_ARGUMENTS " " named)
    message(SEND_ERROR "A folder named beside the layer table:\n  pellora_library(${target} ${named} ...): a "
                       "library's folders are named only in its line of the layer table (cmake/PelloraLayers.cmake)")
    return()
  endif()
  get_property(table GLOBAL PROPERTY PELLORA_LAYER_TARGETS)
  if(NOT target IN_LIST table)
    message(SEND_ERROR "A library without its line:\n  pellora_library(${target}): ${target} has no line in the "
                       "layer table (cmake/PelloraLayers.cmake)")
    return()
  endif()
  pellora_layer_sources(${target} sources)
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_LIBS})
  pellora_target_options(${target})
  set_property(GLOBAL APPEND PROPERTY PELLORA_LIBRARIES ${target})
endfunction()

# pellora_folder_alias(<name> <folder>): <name> is another name of the
# library the layer table builds <folder> into.
function(pellora_folder_alias name folder)
  get_property(owner GLOBAL PROPERTY PELLORA_LAYER_FOLDER_${folder})
  if(NOT owner)
    message(SEND_ERROR "A name of a folder without its line:\n  pellora_folder_alias(${name} ${folder}): no line of "
                       "the layer table (cmake/PelloraLayers.cmake) holds ${folder}")
  elseif(TARGET ${owner})
    add_library(${name} ALIAS ${owner})
  endif()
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

# pellora_folder_violations(<out>): one line for each folder under src/ whose
# sources no line of the layer table holds (the program's own main.cpp lies in
# src/ itself), and for each source of a line's folders that its target is
# not built from (a line no library or program is made of, a program that
# takes its sources elsewhere).
function(pellora_folder_violations out)
  set(src ${PROJECT_SOURCE_DIR}/src)
  set(found)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src}/*.cpp ${src}/*.c)
  set(folders)
  foreach(source IN LISTS sources)
    get_filename_component(dir ${source} DIRECTORY)
    file(RELATIVE_PATH dir ${src} ${dir})
    if(NOT dir STREQUAL "")
      list(APPEND folders ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(dir IN LISTS folders)
    get_property(owner GLOBAL PROPERTY PELLORA_LAYER_FOLDER_${dir})
    if(NOT owner)
      list(APPEND found "src/${dir} holds sources that no line of the layer table (cmake/PelloraLayers.cmake) names")
    endif()
  endforeach()
  get_property(table GLOBAL PROPERTY PELLORA_LAYER_TARGETS)
  foreach(target IN LISTS table)
    pellora_layer_sources(${target} held)
    if(NOT held)
      continue()
    endif()
    if(NOT TARGET ${target})
      get_property(its_folders GLOBAL PROPERTY PELLORA_LAYER_FOLDERS_OF_${target})
      list(JOIN its_folders " " shown)
      list(APPEND found "${target} is built from nothing, though its line of the layer table holds the sources of ${shown}")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(built)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND built ${source})
    endforeach()
    foreach(source IN LISTS held)
      if(NOT source IN_LIST built)
        file(RELATIVE_PATH shown ${src} ${source})
        list(APPEND found "${target} is not built from ${shown}, which its line of the layer table holds")
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Stops the configuration when a library or program of ours links one of ours
# that the layer table does not let it use (one above it or beside it), or is
# not built from the folders of its line, and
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
  pellora_folder_violations(unheld)
  pellora_layer_violations(found ${targets})
  set(text "")
  if(unheld)
    list(JOIN unheld "\n  " lines)
    string(APPEND text "Sources that the layer table and the targets built do not agree on:\n  ${lines}\n")
  endif()
  if(found)
    list(JOIN found "\n  " lines)
    string(APPEND text "Links that run against the layer table:\n  ${lines}\n")
  endif()
  if(text)
    message(FATAL_ERROR "${text}")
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
