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
