vexa_add_test(vexa_ecs_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/world_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/components_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hierarchy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene_serializer_test.cpp
  LIBS vexa_ecs)

vexa_add_fuzz_test(vexa_ecs_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_serializer_fuzz_test.cpp
  LIBS vexa_ecs)

# Sanitizer builds make only the fuzz target.
foreach(t vexa_ecs_test vexa_ecs_fuzz_test)
  if(TARGET ${t})
    target_precompile_headers(${t} PRIVATE ${VEXA_PCH_JSON})
  endif()
endforeach()
