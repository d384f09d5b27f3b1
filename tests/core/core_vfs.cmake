vexa_add_test(vexa_vfs_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pak_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vfs_test.cpp
  LIBS vexa_vfs PkgConfig::LZ4)

vexa_add_fuzz_test(vexa_vfs_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pak_file_fuzz_test.cpp
  LIBS vexa_vfs PkgConfig::LZ4)
