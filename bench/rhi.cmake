# Vulkan RHI: render-graph planning cost per frame and staged-write throughput.
vexa_add_bench(bench_rhi SOURCES ${CMAKE_CURRENT_LIST_DIR}/rhi_bench.cpp LIBS vexa_rhi)
