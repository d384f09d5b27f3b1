# World streaming bookkeeping and the native save reader.
vexa_add_bench(bench_world_io
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_io_bench.cpp
  LIBS vexa_world_io)
