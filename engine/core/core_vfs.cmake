# vexa_vfs: the virtual file system (delta overlay, mounted paks, loose files)
# and the pak reader with LZ4 entries.
add_library(vexa_vfs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vfs_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pak_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp)
target_link_libraries(vexa_vfs
  PUBLIC vexa_options vexa_core
  PRIVATE PkgConfig::LZ4)
