# Platform layer, command line, console, console variables, engine.ini, the
# frame allocator and the shared byte, text and hash helpers.
vexa_add_test(vexa_core_runtime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_system_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_allocator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/little_endian_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ascii_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fnv1a_test.cpp
  LIBS vexa_core)

# Kept apart so the thread tests can run alone under ThreadSanitizer.
vexa_add_test(vexa_event_bus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_bus_test.cpp LIBS vexa_core)
vexa_add_test(vexa_job_system_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_system_test.cpp LIBS vexa_core)

# Uses SDL's dummy video driver; the X11 case runs only when a display exists.
vexa_add_test(vexa_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp LIBS vexa_core SDL2::SDL2)

vexa_add_fuzz_test(vexa_core_runtime_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_runtime_fuzz_test.cpp
  LIBS vexa_core)
