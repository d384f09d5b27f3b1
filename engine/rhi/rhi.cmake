# vexa_rhi: the rendering hardware interface and its Vulkan 1.3 implementation,
# with the engine's SPIR-V compiled and validated at build time.

find_program(VEXA_GLSLC glslc REQUIRED)
find_program(VEXA_SPIRV_VAL spirv-val REQUIRED)

set(VEXA_RHI_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEXA_RHI_SHADER_DIR ${VEXA_RHI_DIR}/private/vulkan/shaders)
# Every stage source in the folder is built and embedded; .glsl files are
# shared includes, compiled only as part of the stages that include them.
file(GLOB VEXA_RHI_SHADERS CONFIGURE_DEPENDS RELATIVE ${VEXA_RHI_SHADER_DIR}
  ${VEXA_RHI_SHADER_DIR}/*.vert ${VEXA_RHI_SHADER_DIR}/*.frag ${VEXA_RHI_SHADER_DIR}/*.comp
  ${VEXA_RHI_SHADER_DIR}/*.mesh ${VEXA_RHI_SHADER_DIR}/*.task)
list(SORT VEXA_RHI_SHADERS)
file(GLOB VEXA_RHI_SHADER_INCLUDES CONFIGURE_DEPENDS ${VEXA_RHI_SHADER_DIR}/*.glsl)

# Each shader: glslc to SPIR-V, then spirv-val (a failing validation fails the build).
set(vexa_rhi_spv_files "")
foreach(shader ${VEXA_RHI_SHADERS})
  set(spv ${CMAKE_CURRENT_BINARY_DIR}/shaders/${shader}.spv)
  add_custom_command(
    OUTPUT ${spv}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/shaders
    COMMAND ${VEXA_GLSLC} --target-env=vulkan1.3 -O -I ${VEXA_RHI_SHADER_DIR} -o ${spv}.tmp
            ${VEXA_RHI_SHADER_DIR}/${shader}
    COMMAND ${VEXA_SPIRV_VAL} --target-env vulkan1.3 ${spv}.tmp
    # Only validated SPIR-V gets the real name, so a failure is retried next build.
    COMMAND ${CMAKE_COMMAND} -E rename ${spv}.tmp ${spv}
    DEPENDS ${VEXA_RHI_SHADER_DIR}/${shader} ${VEXA_RHI_SHADER_INCLUDES}
    COMMENT "SPIR-V ${shader}"
    VERBATIM)
  list(APPEND vexa_rhi_spv_files ${spv})
endforeach()

set(vexa_rhi_embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/vexa_rhi_embedded_shaders.cpp)
add_custom_command(
  OUTPUT ${vexa_rhi_embedded}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${vexa_rhi_embedded}" "-DINPUTS=${vexa_rhi_spv_files}"
          "-DNAMES=${VEXA_RHI_SHADERS}" -P ${VEXA_RHI_SHADER_DIR}/embed_spirv.cmake
  DEPENDS ${vexa_rhi_spv_files} ${VEXA_RHI_SHADER_DIR}/embed_spirv.cmake
  COMMENT "Embedding SPIR-V"
  VERBATIM)

add_library(vexa_rhi STATIC
  ${VEXA_RHI_DIR}/pre_rotation.cpp
  ${VEXA_RHI_DIR}/shader_compiler.cpp
  ${VEXA_RHI_DIR}/shader_library.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_utils.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_device.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_fence.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_shader_module.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_pipeline.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_compute_pipeline.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_command_buffer.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_buffer.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_texture.cpp
  ${VEXA_RHI_DIR}/private/vulkan/vulkan_swapchain.cpp
  ${VEXA_RHI_DIR}/private/vulkan/bindless_texture_registry.cpp
  ${VEXA_RHI_DIR}/private/vulkan/render_graph.cpp
  ${vexa_rhi_embedded})
target_link_libraries(vexa_rhi
  PUBLIC vexa_options vexa_core Vulkan::Vulkan
  PRIVATE SDL2::SDL2)
# Vulkan structures are written as Vk...{VK_STRUCTURE_TYPE_...}: the remaining
# members are zeroed on purpose.
target_compile_options(vexa_rhi PRIVATE -Wno-missing-field-initializers)
