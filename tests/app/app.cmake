vexa_add_test(vexa_app_project_test
  SOURCES project_descriptor_test.cpp engine_project_test.cpp
  LIBS vexa_app)
vexa_add_test(vexa_app_engine_test
  SOURCES engine_test.cpp window_event_hook_test.cpp engine_network_summary_test.cpp
  LIBS vexa_app SDL2::SDL2)
# Brings a whole headless engine up and down inside the test process.
vexa_add_test(vexa_app_engine_run_test
  SOURCES engine_run_test.cpp
  LIBS vexa_app)
vexa_add_fuzz_test(vexa_app_project_fuzz_test
  SOURCES project_descriptor_fuzz_test.cpp
  LIBS vexa_app)

# Runs copies of the built executable; building the test builds it too.
if(NOT VEXA_ONLY_FUZZ_TESTS)
  vexa_add_test(vexa_app_exe_test
    SOURCES vexa_exe_test.cpp
    LIBS Threads::Threads)
  add_dependencies(vexa_app_exe_test vexa)
  target_compile_definitions(vexa_app_exe_test PRIVATE
    VEXA_EXE_PATH="$<TARGET_FILE:vexa>" VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
