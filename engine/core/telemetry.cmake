# vexa_telemetry: consent-gated telemetry events, the consent file, A/B
# experiments, the crash handler and the crash uploader with their commands,
# and the developer commands over localization and data tables.

# Debian's cpp-httplib is a compiled library whose header changes class layouts
# with the TLS define, so its own compile flags must come with it; the engine
# still never opens an https connection.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()

add_library(vexa_telemetry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/telemetry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telemetry_consent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/experiments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_uploader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telemetry_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telemetry_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localization_commands.cpp)
target_link_libraries(vexa_telemetry
  PUBLIC vexa_options vexa_core nlohmann_json::nlohmann_json
  PRIVATE vexa_core_services vexa_online PkgConfig::CPPHTTPLIB ${CMAKE_DL_LIBS})
target_precompile_headers(vexa_telemetry PRIVATE ${VEXA_PCH_JSON})
