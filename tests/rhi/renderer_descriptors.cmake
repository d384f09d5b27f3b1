# Descriptor pools, per-frame scene sets and their bindings, on their own
# offscreen renderer (the strict-pool test swaps the allocation call).
vexa_add_test(vexa_renderer_descriptors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer_descriptors_test.cpp
  LIBS vexa_renderer)
