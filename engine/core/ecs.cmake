# vexa_ecs: the entity-component world (entities, archetypes, components,
# systems, hierarchy and the transform system) and scene and prefab files.
add_library(vexa_ecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/archetype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_systems.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_hierarchy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/components.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transform_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entity_serializer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_serializer.cpp)
# scene_serializer.h includes only nlohmann's forward header, so the package
# stays a public dependency while the full header is precompiled here.
target_link_libraries(vexa_ecs
  PUBLIC vexa_options vexa_core vexa_vfs glm::glm nlohmann_json::nlohmann_json)
target_precompile_headers(vexa_ecs PRIVATE ${VEXA_PCH_JSON})
