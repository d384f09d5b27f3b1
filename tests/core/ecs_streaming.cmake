# Save games, world streaming, the cell build queue and cache, the mesh
# streaming queue and the texture streamer.
vexa_add_test(vexa_world_io_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cell_build_queue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh_streaming_queue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/save_system_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/save_backends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/world_streaming_test.cpp
  LIBS vexa_world_io)
vexa_add_fuzz_test(vexa_native_save_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_save_fuzz_test.cpp
  LIBS vexa_world_io)
vexa_add_test(vexa_texture_streamer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_streamer_test.cpp
  LIBS vexa_texture_streamer)
vexa_add_fuzz_test(vexa_texture_streamer_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_streamer_fuzz_test.cpp
  LIBS vexa_texture_streamer)
