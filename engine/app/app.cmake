# vexa_app: the engine object with its start-up, frame loop and shut-down,
# projects and game modules, the engine's console commands; and the vexa
# executable (main links the compiled-in game modules from game/).
add_library(vexa_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_network_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_pacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_module_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_apply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_descriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quit_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_event_hook.cpp)
target_link_libraries(vexa_app
  PUBLIC vexa_options vexa_core vexa_ecs vexa_vfs vexa_core_services vexa_telemetry vexa_net vexa_health glm::glm
  PRIVATE vexa_world_io vexa_world_commands vexa_engine_render vexa_render_test SDL2::SDL2 nlohmann_json::nlohmann_json)
target_precompile_headers(vexa_app PRIVATE ${VEXA_PCH_JSON})

add_executable(vexa ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(vexa PRIVATE vexa_options vexa_app vexa_games)
