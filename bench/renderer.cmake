# Renderer: frame time of the DemoGame start scene offscreen at two sizes, with
# the GPU time of each pass (timestamp scopes) as counters.
vexa_add_bench(bench_renderer SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_bench.cpp LIBS vexa_engine_render vexa_world_io)
target_compile_definitions(bench_renderer PRIVATE
  VEXA_DEMO_SCENE="${PROJECT_SOURCE_DIR}/projects/DemoGame/Scenes/DemoStart.json")
