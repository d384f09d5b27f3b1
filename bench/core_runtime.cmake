# Core runtime benchmarks. oneTBB is the job system's yardstick and is found
# here only: it is never linked into the engine.
find_package(TBB QUIET)
if(TBB_FOUND)
  vexa_add_bench(bench_job_system
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_system_bench.cpp
    LIBS vexa_core TBB::tbb)
else()
  message(STATUS "oneTBB not found: bench_job_system is not built")
endif()

vexa_add_bench(bench_event_bus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_bus_bench.cpp
  LIBS vexa_core)

vexa_add_bench(bench_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp
  LIBS vexa_core)
