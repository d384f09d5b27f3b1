vexa_add_test(vexa_health_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/health_documents_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/health_endpoint_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/health_publisher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/health_network_test.cpp
  LIBS vexa_health vexa_net PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json)
if(TARGET vexa_health_test)
  target_precompile_headers(vexa_health_test PRIVATE ${VEXA_PCH_JSON})
endif()

vexa_add_fuzz_test(vexa_health_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_health_http_test.cpp
  LIBS vexa_health PkgConfig::CPPHTTPLIB)

# Runs copies of the built executable against its health endpoint, its events
# file and its crash reports; building the test builds the executable too.
if(NOT VEXA_ONLY_FUZZ_TESTS)
  vexa_add_test(vexa_telemetry_exe_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/telemetry_exe_test.cpp
    LIBS Threads::Threads PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json)
  if(TARGET vexa_telemetry_exe_test)
    add_dependencies(vexa_telemetry_exe_test vexa)
    target_compile_definitions(vexa_telemetry_exe_test PRIVATE VEXA_EXE_PATH="$<TARGET_FILE:vexa>")
    target_precompile_headers(vexa_telemetry_exe_test PRIVATE ${VEXA_PCH_JSON})
  endif()
endif()
