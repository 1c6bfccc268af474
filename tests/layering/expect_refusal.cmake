# cmake -DCHECK=<includes|links|folders|windows> -DSOURCE=<project source> -DWORK=<scratch folder> -P expect_refusal.cmake
# Runs a layer check on a fixture with planted violations
# (tests/data/layering) and passes only when the check refuses it, naming
# every planted violation and nothing that the table allows.
cmake_minimum_required(VERSION 3.25)
set(fixture ${SOURCE}/tests/data/layering)
if(CHECK STREQUAL "includes")
  set(command ${CMAKE_COMMAND} -DSRC=${fixture}/src -P ${SOURCE}/cmake/CheckLayerIncludes.cmake)
  set(expected
      "core/text/planted_upward.h includes \"core/process/os_runapp.h\": pellora_text may not use pellora_process"
      "core/localisation/planted_sideways.cpp includes \"core/settings/appsettings_core.h\": pellora_localisation may not use pellora_settings"
      "install_engine/planted_angle.cpp includes <core/network/network_http_client.h>: zuv_install_engine may not use pellora_network")
  set(unexpected "allowed_downward" "core/text/format.h" "<string>" "nlohmann" "install_engine.h" "ipc_pipes.h")
elseif(CHECK STREQUAL "links")
  file(REMOVE_RECURSE ${WORK})
  set(command ${CMAKE_COMMAND} -S ${fixture}/planted_link -B ${WORK} -G Ninja -DPELLORA_SOURCE=${SOURCE})
  set(expected
      "pellora_text links pellora_process, which the layer table does not let it use"
      "pellora_localisation links pellora_settings, which the layer table does not let it use")
  set(unexpected "pellora_process links pellora_text")
elseif(CHECK STREQUAL "folders")
  file(REMOVE_RECURSE ${WORK})
  set(command ${CMAKE_COMMAND} -S ${fixture}/planted_folders -B ${WORK} -G Ninja -DPELLORA_SOURCE=${SOURCE})
  set(expected
      "pellora_library(pellora_process core/process ...): a library's folders are named only in its line of the layer table"
      "src/core/unlisted holds sources that no line of the layer table (cmake/PelloraLayers.cmake) names"
      "pellora_settings is built from nothing, though its line of the layer table holds the sources of core/settings"
      "zuv_install_engine is not built from install_engine/planted_forgotten.cpp, which its line of the layer table holds")
  set(unexpected "pellora_text" "engine_main.cpp")
elseif(CHECK STREQUAL "windows")
  set(command ${CMAKE_COMMAND} -DSRC=${fixture}/windows/src -P ${SOURCE}/tests/layering/window_includes.cmake)
  set(expected
      "forms/planted_window.cpp includes \"tessaro_app/v1/tessaro_objects_repo.h\", which"
      "forms/planted_window.cpp includes <tessaro_app/v1/tessaro_objects_repo.h>, which"
      "forms/planted_window.cpp includes \"tessaro_app/v1//tessaro_objects_repo.h\" (tessaro_app/v1/tessaro_objects_repo.h), which"
      "forms/planted_window.cpp includes \"tessaro_app/v1/./tessaro_task_run.h\" (tessaro_app/v1/tessaro_task_run.h), which"
      "forms/planted_window.cpp includes <tessaro_app/v1/forms/../tessaro_objects_convert.h> (tessaro_app/v1/tessaro_objects_convert.h), which"
      "forms/planted_window.cpp includes \"../tessaro_objects_task_pictures.h\" (tessaro_app/v1/tessaro_objects_task_pictures.h), which"
      "forms/planted_repo_call.cpp calls repo(): if (auto owner = task->repo()) owner->settings_store()"
      "forms/planted_repo_call.cpp calls repo(): const auto repo = session -> repo ()"
      "forms/planted_task_change.cpp includes \"tessaro_app/v1/tessaro_objects_task.h\", which"
      "forms/planted_task_change.cpp changes a task itself (start_convert): task->start_convert();"
      "forms/planted_task_change.cpp changes a task itself (store_settings): row.task()->store_settings(settings, true);"
      "forms/planted_task_change.cpp changes a task itself (answer_target_conflict): const auto answered = task->answer_target_conflict(conflict, pellora::ETargetChoice::target_give_up, \"\");"
      "forms/planted_task_change.cpp changes a task itself (Setgui_adapter): row.adapter_of(task) . Setgui_adapter (nullptr);")
  set(unexpected "conversion_session.h" "tessaro_listitem.h" "conversion_editor.h" "pellora_hints.h" "make_repo"
      "old_repo" "no way a window takes" "tessaro_task_view.h" "start_task" "rename_task" "stop_convert" "clear"
      "restart_convert")
else()
  message(FATAL_ERROR "CHECK is includes, links, folders or windows, not \"${CHECK}\"")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
message("${output}")
set(failures "")
if(result EQUAL 0)
  string(APPEND failures "\n  the check passed the planted violations")
endif()
foreach(text IN LISTS expected)
  string(FIND "${output}" "${text}" at)
  if(at LESS 0)
    string(APPEND failures "\n  not reported: ${text}")
  endif()
endforeach()
foreach(text IN LISTS unexpected)
  string(FIND "${output}" "${text}" at)
  if(at GREATER_EQUAL 0)
    string(APPEND failures "\n  reported though allowed: ${text}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The layer check did not refuse the fixture as it should:${failures}")
endif()
