/*
 * Keeps a process-wide registry of shaders: names map to numeric ids, and ids map to entries
 * holding the source path, stage and compiled results. Register creates an entry or updates an
 * existing one, and Find resolves a name through both maps. ReloadAll reads each source file and
 * compiles it with glslc. Only on success does it replace that entry's SPIR-V and module, so
 * failed entries keep their earlier contents.
 */
#include "engine/rhi/shader_library.h"

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/rhi/shader_compiler.h"

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

ShaderLibrary& ShaderLibrary::Get() {
  // Function-local static, built on the first call.
  static ShaderLibrary library;
  return library;
}

std::uint64_t ShaderLibrary::Register(const std::string& name, const std::string& sourcePath, ShaderStage stage) {
  auto found = ids_.find(name);
  // A repeated name keeps its id and its compiled data; only the path and stage change until the
  // next reload.
  if (found != ids_.end()) {
    ShaderLibraryEntry& entry = entries_[found->second];
    entry.sourcePath = sourcePath;
    entry.stage = stage;
    return found->second;
  }
  // Ids come from an increasing counter and are not reused by this code.
  const std::uint64_t id = nextId_++;
  ids_[name] = id;
  ShaderLibraryEntry& entry = entries_[id];
  entry.name = name;
  entry.sourcePath = sourcePath;
  entry.stage = stage;
  return id;
}

const ShaderLibraryEntry* ShaderLibrary::Find(const std::string& name) const {
  auto found = ids_.find(name);
  if (found == ids_.end()) return nullptr;
  auto entry = entries_.find(found->second);
  return entry == entries_.end() ? nullptr : &entry->second;
}

void ShaderLibrary::ReloadAll() {
  Log(LogLevel::Info, "RHI", "ShaderLibrary: reloading all {} shaders...", entries_.size());
  const ShaderCompiler compiler;
  for (auto& [id, entry] : entries_) {
    const std::optional<std::string> source = pal::ReadFile(entry.sourcePath);
    if (!source) {
      Log(LogLevel::Warning, "RHI", "ShaderLibrary: failed to reload '{}' from '{}'", entry.name, entry.sourcePath);
      continue;
    }
    CompiledShader compiled = compiler.CompileGLSL(*source, entry.stage);
    if (compiled.spirv.empty()) {
      Log(LogLevel::Warning, "RHI", "ShaderLibrary: failed to recompile '{}'", entry.name);
      continue;
    }
    entry.spirv = std::move(compiled.spirv);
    entry.stage = compiled.stage;
    entry.entryPoint = std::move(compiled.entryPoint);
    // Builds a new module from the entry's stage; assigning it destroys the previous module.
    entry.module = std::make_unique<StageOnlyShaderModule>(entry.stage);
    Log(LogLevel::Info, "RHI", "ShaderLibrary: reloaded '{}'", entry.name);
  }
  Log(LogLevel::Info, "RHI", "ShaderLibrary: reload complete");
}

}  // namespace vexa::rhi
