# vexa_texture_streamer: mip streaming requests for .vexatex files, read on the
# job system's workers.
add_library(vexa_texture_streamer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/private/texture_streamer.cpp)
target_link_libraries(vexa_texture_streamer PUBLIC vexa_options vexa_core)
