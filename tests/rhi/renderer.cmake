# Renderer tests: CPU-only mesh, meshlet, light-grid and frustum tests; GPU tests on one
# shared offscreen renderer with the validation layer; a fuzz test of the
# renderer's console-argument parsing.
vexa_add_test(vexa_renderer_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mesh_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meshlet_builder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meshlet_streams_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clustered_light_grid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/light_gathering_test.cpp
  LIBS vexa_renderer)

vexa_add_test(vexa_renderer_gpu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_test.cpp
  LIBS vexa_renderer vexa_engine_render)

vexa_add_fuzz_test(vexa_renderer_commands_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_commands_fuzz_test.cpp
  LIBS vexa_renderer)

vexa_add_display_test(vexa_renderer_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_window_test.cpp
  LIBS vexa_renderer vexa_core)
