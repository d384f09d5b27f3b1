vexa_add_bench(bench_core_services
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_services_bench.cpp
  LIBS vexa_core_services PkgConfig::SODIUM)
