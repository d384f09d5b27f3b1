# Core runtime: platform layer and window, command line, console and console
# variables, engine.ini, event bus, job system, frame allocator and statistics.
# SDL stays private: only window.cpp includes it.
target_sources(vexa_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cvar_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_allocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_stats.cpp)
target_link_libraries(vexa_core PRIVATE SDL2::SDL2)
