# The save-slot and world-streaming console commands.
vexa_add_test(vexa_world_commands_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/save_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/world_streaming_commands_test.cpp
  LIBS vexa_world_commands vexa_world_io vexa_telemetry)
