# cmake -DSRC=<src folder> -P window_includes.cmake
# The windows (tessaro_app/v1/forms) reach the engine through the conversion
# session: of the engine's headers they include only those named here, in
# either include form. The repository's header is not among them, nor is
# anything new until it is named. An included path is read as the compiler
# finds it, with its doubled separators, "." and ".." resolved: from src/, and
# a quoted one also from the including file's folder; what it then names is
# matched whole. A window's own headers are its own. Nor does a window call
# repo(), the way of a task or of the session to the repository.
# Of a task a window sees only its view (tessaro_task_view.h): the task's full
# interface (tessaro_objects_task.h) is not among the headers, and a window
# calls none of the members that change a task; its changes are the session's
# commands by the task's id.
cmake_minimum_required(VERSION 3.20)
set(allowed
    tessaro_app/v1/conversion_session.h          # the session: the engine's interface
    tessaro_app/v1/conversion_editor.h           # the information window as the session's editor
    tessaro_app/v1/tessaro_task_state.h          # task states
    tessaro_app/v1/tessaro_engine_clients.h      # the clients' interfaces
    tessaro_app/v1/tessaro_objects_engine.h      # the engine state and its check
    tessaro_app/v1/tessaro_task_view.h           # what a window sees of a task
    tessaro_app/v1/tessaro_objects_finalize.h    # the choice about a taken target, carried out
    tessaro_app/v1/tessaro_gui_attention.h       # a row's attention while a dialog asks about its task
    tessaro_app/v1/ffmpeg_executable.h           # the engine's executables (the settings window's checks)
    tessaro_app/v1/ffmpeg_executable_progress.h  # a conversion's progress as a row shows it
    tessaro_app/v1/pellora_settings.h            # the program's settings (process-wide)
    tessaro_app/v1/pellora_updater.h)            # the update search (process-wide)
# The members of the task's full interface that change it. A name that other
# objects of a window have too (clear, and the settings store's save_settings,
# load_settings and delete_settings) is left to the compiler: without the
# task's header a window cannot call it on a task.
set(task_mutators
    Setconvert_settings Setgui_adapter Setfinal_name save_meta load_meta delete_meta settings_from_source
    apply_profile_defaults store_settings delete_sources_list
    start_probe start_convert stop_convert start_finalize resolve_finalize_conflict answer_target_conflict
    keep_converted_output reset_convert use_probe_thumbnail
    start_thumber get_thumber)
list(JOIN task_mutators "|" mutator_names)
set(windows tessaro_app/v1/forms)
file(GLOB_RECURSE files ${SRC}/${windows}/*.h ${SRC}/${windows}/*.cpp)
set(failures "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH unit ${SRC}/${windows} ${file})
  file(RELATIVE_PATH folder ${SRC} ${file})
  get_filename_component(folder ${folder} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^<>\"]+[>\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])[^<>\"]+[>\"].*$" "\\1" form "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^<>\"]+)[>\"].*$" "\\1" path "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"][^<>\"]+[>\"]).*$" "\\1" included "${line}")
    cmake_path(SET from_src NORMALIZE "${path}")
    set(named "${from_src}")
    if(form STREQUAL "\"")
      cmake_path(SET beside NORMALIZE "${folder}/${path}")
      list(APPEND named "${beside}")
    endif()
    foreach(header IN LISTS named)
      if(header MATCHES "^tessaro_app/" AND NOT header MATCHES "^${windows}/" AND NOT header IN_LIST allowed)
        set(spelt "${included}")
        if(NOT header STREQUAL path)
          string(APPEND spelt " (${header})")
        endif()
        string(APPEND failures "\n  forms/${unit} includes ${spelt}, which is no engine header a window may include")
        break()
      endif()
    endforeach()
  endforeach()
  # A call of a task's mutator (through "->" or ".") outside a line comment.
  file(STRINGS ${file} calls REGEX "(->|\\.)[ \t]*(${mutator_names})[ \t]*\\(")
  foreach(line IN LISTS calls)
    string(REGEX REPLACE "(^|[ \t;{}()])//.*$" "" code "${line}")
    string(REGEX MATCH "(->|\\.)[ \t]*(${mutator_names})[ \t]*\\(" call "${code}")
    if(call)
      string(STRIP "${code}" code)
      string(APPEND failures "\n  forms/${unit} changes a task itself (${CMAKE_MATCH_2}): ${code}")
    endif()
  endforeach()
  # A call of repo() outside a line comment; "make_repo(" and the like are no
  # such call.
  file(STRINGS ${file} calls REGEX "(^|[^A-Za-z0-9_])repo[ \t]*\\(")
  foreach(line IN LISTS calls)
    string(REGEX REPLACE "(^|[ \t;{}()])//.*$" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])repo[ \t]*\\(")
      string(STRIP "${code}" code)
      string(APPEND failures "\n  forms/${unit} calls repo(): ${code}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Windows reach the engine only through the conversion session:${failures}")
endif()
