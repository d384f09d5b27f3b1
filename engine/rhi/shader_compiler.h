#pragma once
// Run-time GLSL to SPIR-V compilation through the external glslc compiler.
//
// CompileGLSL writes the source to a scratch file in the temporary directory,
// runs glslc on it (started directly, no shell) and reads the result back;
// both scratch files are removed afterwards. It blocks until glslc exits, so it
// is for occasional reloads, never per frame. Failures are logged under "RHI"
// and return empty SPIR-V. Safe to call from several threads (distinct
// scratch names).

#include "engine/rhi/rhi_types.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::rhi {

struct CompiledShader {
  std::vector<std::uint8_t> spirv;  // empty on failure
  ShaderStage stage = ShaderStage::Vertex;
  std::string entryPoint = "main";
};

// "<temp dir>/vexa_shader_<pid>_<n>" without extension; n counts calls from 0.
std::filesystem::path MakeScratchShaderPath();
// glslc's stage option; anything unknown compiles as a fragment shader.
const char* ShaderStageOption(ShaderStage stage);

class ShaderCompiler {
 public:
  CompiledShader CompileGLSL(std::string_view source, ShaderStage stage) const;
};

}  // namespace vexa::rhi
