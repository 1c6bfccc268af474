# The layer table: every library and program of ours, the folders of src/ it
# is built from, and the libraries it uses. This is the one statement of our
# folders and links: pellora_library (cmake/PelloraTargets.cmake) builds a
# library from the folders of its line, pellora_link_layers links each target
# with the libraries of its line, and src/CMakeLists.txt names only outside
# libraries. Sources in a folder no line holds, or a line no target is built
# from, stop the configuration (pellora_check_layers). A target may include
# only itself, the libraries it lists and, through them, what those list; a
# link or an include that runs up or sideways stops the configuration and
# fails the test layering_includes.
#
# pellora_layer(<target> [FOLDERS <folders under src/>...] [USES <targets>...])
# Read both by the configure step and by cmake/CheckLayerIncludes.cmake.
function(pellora_layer target)
  cmake_parse_arguments(A "" "" "FOLDERS;USES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PELLORA_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY PELLORA_LAYER_USES_${target} ${A_USES})
  foreach(folder IN LISTS A_FOLDERS)
    set_property(GLOBAL APPEND PROPERTY PELLORA_LAYER_FOLDERS ${folder})
    set_property(GLOBAL PROPERTY PELLORA_LAYER_FOLDER_${folder} ${target})
  endforeach()
  set_property(GLOBAL PROPERTY PELLORA_LAYER_FOLDERS_OF_${target} ${A_FOLDERS})
endfunction()

# The base, lowest first.
pellora_layer(pellora_platform         FOLDERS core/platform)
pellora_layer(pellora_primitives       FOLDERS core/primitives       USES pellora_platform)
pellora_layer(pellora_text             FOLDERS core/text             USES pellora_primitives)
pellora_layer(pellora_text_icu         FOLDERS core/text/icu         USES pellora_text)
pellora_layer(pellora_files            FOLDERS core/files core/crypto USES pellora_text)
pellora_layer(pellora_process          FOLDERS core/process          USES pellora_files)
pellora_layer(pellora_network          FOLDERS core/network          USES pellora_process)
pellora_layer(pellora_core_qt          FOLDERS core/qt               USES pellora_process)
# Log, settings, translations, notifications.
pellora_layer(pellora_log              FOLDERS core/log              USES pellora_process)
pellora_layer(pellora_log_qt           FOLDERS core/log/qt           USES pellora_log pellora_core_qt)
pellora_layer(pellora_settings         FOLDERS core/settings         USES pellora_log)
pellora_layer(pellora_settings_qt      FOLDERS core/settings/qt      USES pellora_settings pellora_core_qt)
pellora_layer(pellora_localisation     FOLDERS core/localisation
                                       USES pellora_text_icu pellora_log pellora_network pellora_core_qt)
pellora_layer(pellora_localisation_qt  FOLDERS core/localisation/qt  USES pellora_localisation)
pellora_layer(pellora_notifications    FOLDERS core/notifications    USES pellora_settings)
pellora_layer(pellora_notifications_qt FOLDERS core/notifications/qt USES pellora_notifications pellora_core_qt)
# Online updates and the privileged install engine.
pellora_layer(pellora_zuv_install      FOLDERS core/zuv/install      USES pellora_notifications)
pellora_layer(pellora_zuv              FOLDERS core/zuv
                                       USES pellora_zuv_install pellora_localisation pellora_network)
pellora_layer(zuv_install_engine       FOLDERS install_engine        USES pellora_zuv_install)
# The program: engine, windows, shell.
pellora_layer(pellora_engine           FOLDERS tessaro_app/v1        USES pellora_zuv)
pellora_layer(pellora_forms            FOLDERS tessaro_app/v1/forms
                                       USES pellora_engine pellora_log_qt pellora_settings_qt
                                            pellora_localisation_qt pellora_notifications_qt)
pellora_layer(pellora                  USES pellora_forms)

# pellora_layer_allowed(<target> <out>): <target> and every library it may use.
function(pellora_layer_allowed target out)
  set(todo ${target})
  set(seen)
  while(todo)
    list(POP_FRONT todo item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_property(uses GLOBAL PROPERTY PELLORA_LAYER_USES_${item})
    list(APPEND todo ${uses})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
