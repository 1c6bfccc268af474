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

# pellora_library(<target> <folder under src/> [LIBS <outside libraries>...])
# Builds every .cpp/.c directly in the folder (not its subfolders) into one
# static library. A folder without sources yet defines no target.
function(pellora_library target folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_LIBS})
  pellora_target_options(${target})
  set_property(GLOBAL APPEND PROPERTY PELLORA_LIBRARIES ${target})
endfunction()

# Links <target> with those of <deps> that exist. Static libraries of the
# base layers may depend on each other in a cycle; CMake repeats them.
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
