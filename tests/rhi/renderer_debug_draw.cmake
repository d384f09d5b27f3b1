# The renderer's debug drawing: CPU checks of the jitter table and the line
# geometry, and GPU checks on one shared offscreen renderer with validation.
vexa_add_test(vexa_renderer_debug_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_debug_draw_test.cpp
  LIBS vexa_renderer)
