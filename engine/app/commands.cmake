# vexa_world_commands: the save-slot and world-streaming console commands, as
# registration functions the engine calls during start-up.
add_library(vexa_world_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/save_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_streaming_commands.cpp)
target_link_libraries(vexa_world_commands
  PUBLIC vexa_options vexa_core
  PRIVATE vexa_world_io vexa_telemetry)
