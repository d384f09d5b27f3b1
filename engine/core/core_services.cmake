# vexa_core_services: input mapping, touch and gestures, SHA-256, CSV data
# tables, localization, DLC mounts over the VFS overlay, directory watcher.
add_library(vexa_core_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gesture_recognizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/touch_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_watcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delta_pak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dlc_mounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dlc_commands.cpp)
target_link_libraries(vexa_core_services PUBLIC vexa_options vexa_core vexa_vfs)
