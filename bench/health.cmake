vexa_add_bench(bench_health
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/health_bench.cpp
  LIBS vexa_health vexa_telemetry nlohmann_json::nlohmann_json)
