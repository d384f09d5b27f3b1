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

vexa_add_display_test(vexa_rhi_swapchain_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_swapchain_test.cpp
  LIBS vexa_rhi vexa_core)

vexa_add_fuzz_test(vexa_rhi_render_graph_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_graph_fuzz_test.cpp
  LIBS vexa_rhi)
