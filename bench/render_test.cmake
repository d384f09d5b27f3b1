vexa_add_bench(bench_render_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_test_bench.cpp
  LIBS vexa_render_test)
