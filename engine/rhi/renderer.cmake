# vexa_renderer: the renderer object, its meshes, scene constants, light grid,
# sky and composition (shaders live in private/vulkan/shaders and are embedded
# by vexa_rhi).
add_library(vexa_renderer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/private/mesh_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/procedural_meshes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/meshlet_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/meshlet_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/frustum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/camera_matrices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/clustered_light_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/light_gathering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_scene_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_atmosphere.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_mesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_builtin_pipelines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_debug_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private/renderer_commands.cpp)
target_link_libraries(vexa_renderer PUBLIC vexa_options vexa_rhi vexa_ecs vexa_core)
# Vulkan structures are written as Vk...{VK_STRUCTURE_TYPE_...}: the remaining
# members are zeroed on purpose.
target_compile_options(vexa_renderer PRIVATE -Wno-missing-field-initializers)

# The engine's renderer start-up step and frame render phase (engine/app),
# kept in their own target so vexa_app links them in one line.
add_library(vexa_engine_render STATIC ${CMAKE_SOURCE_DIR}/engine/app/engine_render.cpp)
target_link_libraries(vexa_engine_render PUBLIC vexa_options vexa_renderer vexa_ecs vexa_core)
