# Renderer: frame time of a small yard scene offscreen at two sizes, with the
# GPU time of each pass (timestamp scopes) as counters.
vexa_add_bench(bench_renderer SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_bench.cpp LIBS vexa_engine_render)
