vexa_add_test(vexa_render_test_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_test_scenario_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_test_compare_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_test_runner_test.cpp
  LIBS vexa_render_test)

vexa_add_fuzz_test(vexa_render_test_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_test_fuzz_test.cpp
  LIBS vexa_render_test)

# The runner on an offscreen lavapipe renderer against tests/render's baselines.
vexa_add_test(vexa_render_test_gpu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_test_gpu_test.cpp
  LIBS vexa_render_test vexa_renderer vexa_ecs nlohmann_json::nlohmann_json)
if(TARGET vexa_render_test_gpu_test)
  target_compile_definitions(vexa_render_test_gpu_test PRIVATE VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_precompile_headers(vexa_render_test_gpu_test PRIVATE ${VEXA_PCH_JSON})
endif()

# The built executable under --render-test= in a window: one CTest entry run
# under xvfb-run where it is installed (the test skips without a display).
vexa_add_display_test(vexa_render_test_exe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_test_exe_test.cpp
  LIBS vexa_render_test)
if(TARGET vexa_render_test_exe_test)
  target_compile_definitions(vexa_render_test_exe_test PRIVATE VEXA_EXE_PATH="$<TARGET_FILE:vexa>")
  add_dependencies(vexa_render_test_exe_test vexa)
endif()
