vexa_add_test(vexa_telemetry_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_consent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/experiments_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash_uploader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localization_commands_test.cpp
  LIBS vexa_telemetry vexa_core_services PkgConfig::CPPHTTPLIB)
if(TARGET vexa_telemetry_test)
  target_precompile_headers(vexa_telemetry_test PRIVATE ${VEXA_PCH_JSON})
endif()

vexa_add_fuzz_test(vexa_telemetry_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_telemetry_consent_test.cpp
  LIBS vexa_telemetry)
