#pragma once
// The process-wide set of named run-time shaders that shader hot reload
// recompiles from their GLSL source files. The engine's own shaders are
// embedded SPIR-V and not listed here. Main thread only.

#include "engine/rhi/rhi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::rhi {

struct ShaderLibraryEntry {
  std::string name;
  std::string sourcePath;
  std::vector<std::uint8_t> spirv;
  ShaderStage stage = ShaderStage::Vertex;
  std::string entryPoint = "main";
  std::unique_ptr<IRHIShaderModule> module;
};

// A module that records only its stage; it holds no GPU object.
class StageOnlyShaderModule final : public IRHIShaderModule {
 public:
  explicit StageOnlyShaderModule(ShaderStage stage) : stage_(stage) {}
  ShaderStage GetStage() const override { return stage_; }

 private:
  ShaderStage stage_;
};

class ShaderLibrary {
 public:
  static ShaderLibrary& Get();

  // Adds (or re-points) a named shader read from sourcePath; returns its id
  // (ids start at 1). Nothing is compiled until ReloadAll.
  std::uint64_t Register(const std::string& name, const std::string& sourcePath, ShaderStage stage);
  // Recompiles every entry from its source file; failed entries stay as they were.
  void ReloadAll();

  const ShaderLibraryEntry* Find(const std::string& name) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::string, std::uint64_t> ids_;
  std::unordered_map<std::uint64_t, ShaderLibraryEntry> entries_;
};

}  // namespace vexa::rhi
