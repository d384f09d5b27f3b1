# vexa_health: the HTTP health endpoint (cpp-httplib server), its status and
# metrics documents, and the snapshot the main thread publishes into it.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()

add_library(vexa_health STATIC
  ${CMAKE_CURRENT_LIST_DIR}/health_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/health_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/health_publisher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/health_network.cpp)
target_link_libraries(vexa_health
  PUBLIC vexa_options vexa_core
  PRIVATE vexa_telemetry vexa_net PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json)
target_precompile_headers(vexa_health PRIVATE ${VEXA_PCH_JSON})
