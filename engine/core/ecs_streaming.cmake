# vexa_world_io: save games, world streaming by grid cells, the cell build
# queue with its cache, and the mesh streaming queue.
add_library(vexa_world_io STATIC
  ${CMAKE_CURRENT_LIST_DIR}/native_save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_backends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cell_data_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cell_build_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_streaming_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cell_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deferred_release_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_streaming_subsystem.cpp)
target_link_libraries(vexa_world_io
  PUBLIC vexa_options vexa_core vexa_ecs vexa_core_services vexa_texture_streamer glm::glm
  PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(vexa_world_io PRIVATE ${VEXA_PCH_JSON})
