# Networking benchmarks: per-datagram CPU (Google Benchmark) and a loopback
# load program that compares against ENet, which is found here only and is
# never linked into the engine.
vexa_add_bench(bench_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp
  LIBS vexa_net benchmark::benchmark_main)

pkg_check_modules(ENET IMPORTED_TARGET libenet)
if(ENET_FOUND)
  vexa_add_bench(bench_net_load
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_load.cpp
    LIBS vexa_net PkgConfig::ENET)
else()
  message(STATUS "libenet not found: bench_net_load is not built")
endif()

# By-hand flood of a real dedicated server (bench_net_flood --seconds=10).
vexa_add_bench(bench_net_flood
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_flood.cpp
  LIBS Threads::Threads)
add_dependencies(bench_net_flood vexa)
target_compile_definitions(bench_net_flood PRIVATE VEXA_EXE_PATH="$<TARGET_FILE:vexa>")
