vexa_add_bench(vexa_ecs_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ecs_bench.cpp
  LIBS vexa_ecs vexa_vfs PkgConfig::LZ4)
