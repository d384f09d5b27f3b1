vexa_add_test(vexa_core_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sha256_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gesture_recognizer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_system_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/touch_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/directory_watcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localization_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/delta_pak_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dlc_mounts_test.cpp
  LIBS vexa_core_services PkgConfig::SODIUM SDL2::SDL2)

vexa_add_fuzz_test(vexa_core_services_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_services_fuzz_test.cpp
  LIBS vexa_core_services)
