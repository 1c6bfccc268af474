# cmake -DSRC=<src folder> -P window_includes.cmake
# The windows (tessaro_app/v1/forms) reach the engine through the conversion
# session: of the engine's headers they include only those named here, in
# either include form. The repository's header is not among them, nor is
# anything new until it is named.
cmake_minimum_required(VERSION 3.20)
set(allowed
    conversion_session.h          # the session: the engine's interface
    conversion_editor.h           # the information window as the session's editor
    tessaro_task_state.h          # task states
    tessaro_engine_clients.h      # the clients' interfaces
    tessaro_objects_engine.h      # the engine state and its check
    tessaro_objects_task.h        # the task a row keeps
    tessaro_objects_finalize.h    # the choice about a taken target, carried out
    tessaro_gui_attention.h       # a row's attention while a dialog asks about its task
    ffmpeg_executable.h           # the engine's executables (the settings window's checks)
    ffmpeg_executable_progress.h  # a conversion's progress as a row shows it
    pellora_settings.h            # the program's settings (process-wide)
    pellora_updater.h)            # the update search (process-wide)
file(GLOB files ${SRC}/tessaro_app/v1/forms/*.h ${SRC}/tessaro_app/v1/forms/*.cpp)
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]tessaro_app/v1/[^/<>\"]+[>\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^<\"]*([<\"])tessaro_app/v1/([^/<>\"]+)([>\"]).*$" "\\1tessaro_app/v1/\\2\\3" included "${line}")
    string(REGEX REPLACE "^.*/([^/<>\"]+)[>\"]$" "\\1" name "${included}")
    if(NOT name IN_LIST allowed)
      get_filename_component(unit ${file} NAME)
      string(APPEND failures "\n  forms/${unit} includes ${included}, which is no engine header a window may include")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Windows reach the engine only through the conversion session:${failures}")
endif()
