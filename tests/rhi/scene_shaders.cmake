# Scene shader modules read back from their embedded SPIR-V and checked
# against the descriptor, vertex and buffer layouts the renderer uses.
vexa_add_test(vexa_scene_shader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_shader_interface_test.cpp
  LIBS vexa_rhi)

# The shaders' shared lighting code run in a compute harness on the test device.
vexa_add_test(vexa_scene_shader_gpu_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rhi_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene_shader_lighting_test.cpp
  LIBS vexa_renderer)
if(TARGET vexa_scene_shader_gpu_test)
  target_compile_options(vexa_scene_shader_gpu_test PRIVATE -Wno-missing-field-initializers)
  target_compile_definitions(vexa_scene_shader_gpu_test
    PRIVATE VEXA_SCENE_SHADER_DIR="${PROJECT_SOURCE_DIR}/engine/rhi/private/vulkan/shaders")
endif()
