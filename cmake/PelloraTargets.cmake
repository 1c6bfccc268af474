# Compile options for our own code.
set(PELLORA_WARNINGS -Wall -Wextra -Werror)
set(PELLORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(pellora_target_options target)
  target_compile_options(${target} PRIVATE ${PELLORA_WARNINGS})
  if(PELLORA_ASAN)
    target_compile_options(${target} PRIVATE ${PELLORA_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${PELLORA_SANITIZE_FLAGS})
    target_compile_definitions(${target} PRIVATE PELLORA_ASAN=1)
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

# The base layers, lowest first. A library links only libraries of lower
# layers; every other library of ours sits above them all.
set(PELLORA_LAYERS pellora_platform pellora_primitives pellora_core)

function(pellora_layer_of target out)
  list(FIND PELLORA_LAYERS ${target} index)
  if(index LESS 0)
    list(LENGTH PELLORA_LAYERS index)
  endif()
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# Stops the configuration when a library links one of its own layer or above
# (for the base layers) or one of a layer above it, and adds the test that
# keeps the base folders' includes from running upward.
function(pellora_check_layers)
  get_property(libs GLOBAL PROPERTY PELLORA_LIBRARIES)
  foreach(lib IN LISTS libs)
    pellora_layer_of(${lib} layer)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(real ${dep} ALIASED_TARGET)
      if(real)
        set(dep ${real})
      endif()
      if(NOT dep IN_LIST libs)
        continue()
      endif()
      pellora_layer_of(${dep} dep_layer)
      list(LENGTH PELLORA_LAYERS above_base)
      if(dep_layer GREATER layer OR (dep_layer EQUAL layer AND layer LESS above_base))
        message(FATAL_ERROR "${lib} links ${dep}: a library links only libraries of the layers below it")
      endif()
    endforeach()
  endforeach()
  if(PELLORA_TESTS)
    add_test(NAME layering_includes
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
    add_test(NAME no_shell
             COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoShell.cmake)
  endif()
endfunction()
