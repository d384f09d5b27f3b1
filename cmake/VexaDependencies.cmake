# Third-party packages, all from Debian. Each is found once here and used only
# behind the engine's own types.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(glm REQUIRED)
find_package(SDL2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(Vulkan REQUIRED)

if(VEXA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VEXA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The heavy JSON header is precompiled once per target that uses it.
set(VEXA_PCH_JSON <nlohmann/json.hpp>)
