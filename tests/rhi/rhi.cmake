# Vulkan RHI tests. GPU tests share one headless device (rhi_test_env) with the
# validation layer on; the swap-chain test needs a display and runs under
# xvfb-run when it is installed.
vexa_add_test(vexa_rhi_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_swapchain_choice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_graph_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader_compiler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pre_rotation_test.cpp
  LIBS vexa_rhi)

vexa_add_test(vexa_rhi_gpu_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rhi_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_device_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_texture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vulkan_fence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_graph_gpu_test.cpp
  LIBS vexa_rhi)
if(TARGET vexa_rhi_gpu_test)
  target_compile_options(vexa_rhi_gpu_test PRIVATE -Wno-missing-field-initializers)
endif()

if(NOT VEXA_ONLY_FUZZ_TESTS)
  add_executable(vexa_rhi_swapchain_test ${CMAKE_CURRENT_LIST_DIR}/vulkan_swapchain_test.cpp)
  target_link_libraries(vexa_rhi_swapchain_test PRIVATE vexa_options vexa_rhi vexa_core GTest::gtest_main)
  find_program(VEXA_XVFB_RUN xvfb-run)
  if(VEXA_XVFB_RUN)
    add_test(NAME vexa_rhi_swapchain_test COMMAND ${VEXA_XVFB_RUN} -a $<TARGET_FILE:vexa_rhi_swapchain_test>)
  else()
    add_test(NAME vexa_rhi_swapchain_test COMMAND vexa_rhi_swapchain_test)
  endif()
endif()

vexa_add_fuzz_test(vexa_rhi_render_graph_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_graph_fuzz_test.cpp
  LIBS vexa_rhi)
