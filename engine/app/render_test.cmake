# vexa_render_test: render-test scenario files, image comparison with diff
# images, the runner that renders and captures scenarios through a target, and
# that target over the engine's window and renderer. stb is compiled privately
# into render_test_image.cpp.
add_library(vexa_render_test STATIC
  ${CMAKE_CURRENT_LIST_DIR}/render_test_scenario.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_test_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_test_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_test_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_test_renderer_target.cpp)
target_link_libraries(vexa_render_test
  PUBLIC vexa_options vexa_core glm::glm
  PRIVATE vexa_renderer nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(vexa_render_test PRIVATE ${VEXA_PCH_JSON})
