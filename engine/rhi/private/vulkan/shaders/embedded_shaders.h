#pragma once
// SPIR-V compiled from this folder at build time (glslc, then spirv-val) and
// linked into the executable. Look shaders up by their source file name.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexa::rhi::vulkan {

struct EmbeddedShader {
  const std::uint32_t* words = nullptr;
  std::size_t sizeBytes = 0;
};

// words is null when no shader of that name was built.
EmbeddedShader FindEmbeddedShader(std::string_view fileName);

}  // namespace vexa::rhi::vulkan
