/*
 * Compiles GLSL to SPIR-V by writing the source to a scratch file, starting glslc on it through
 * posix_spawnp and waiting for it to exit, then reading the .spv file back. Scratch names combine
 * the process id with an atomic per-call counter, so concurrent calls use distinct files. Once the
 * source file has been created, both scratch files are removed on every return path. Any failure
 * leaves the returned SPIR-V empty.
 */
#include "engine/rhi/shader_compiler.h"

#include "engine/core/log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

// Passed to posix_spawnp so that glslc inherits this process's environment, including the PATH
// used to find it.
extern char** environ;

namespace vexa::rhi {

namespace {

using core::Log;
using core::LogLevel;

// Shared by all threads; fetch_add hands each call its own suffix.
std::atomic<std::uint32_t> g_scratchCounter{0};

// glslc's output for one shader is far below this; anything larger is not ours.
constexpr std::uint64_t kMaxSpirvBytes = 64ull * 1024 * 1024;

// Creates the file anew (never following a planted link) and writes all bytes.
bool WriteScratch(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  // O_CREAT | O_EXCL makes open fail if the path exists, even as a link, and the unlink above
  // clears a leftover file of the same name. O_CLOEXEC keeps the descriptor out of the glslc
  // child, and mode 0600 limits access to the owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  // Loops until every byte is written, because write may accept only part of the buffer.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure so the loop cannot spin forever.
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The close result is checked because a deferred write error can surface only at close.
  return ::close(fd) == 0;
}

bool ReadOutput(const std::string& path, std::vector<std::uint8_t>& out) {
  // Opening at the end lets tellg report the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff end = in.tellg();
  // The size is capped before the resize, so a huge file never triggers a huge allocation.
  if (end < 0 || static_cast<std::uint64_t>(end) > kMaxSpirvBytes) return false;
  out.resize(static_cast<std::size_t>(end));
  in.seekg(0);
  // An empty output returns true with empty data, which callers of CompileGLSL read as failure.
  if (!out.empty() && !in.read(reinterpret_cast<char*>(out.data()), end)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path MakeScratchShaderPath() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // Falls back to the working directory when no temporary directory is known.
  if (ec || dir.empty()) dir = std::filesystem::current_path(ec);
  const std::uint32_t n = g_scratchCounter.fetch_add(1);
  // For example, pid 4242 on its third call gives "vexa_shader_4242_2".
  return dir / ("vexa_shader_" + std::to_string(::getpid()) + "_" + std::to_string(n));
}

const char* ShaderStageOption(ShaderStage stage) {
  switch (stage) {
    case ShaderStage::Vertex: return "-fshader-stage=vertex";
    case ShaderStage::Compute: return "-fshader-stage=compute";
    case ShaderStage::Mesh: return "-fshader-stage=mesh";
    case ShaderStage::Task: return "-fshader-stage=task";
    // Fragment and any value outside the named stages both end up here.
    default: return "-fshader-stage=fragment";
  }
}

CompiledShader ShaderCompiler::CompileGLSL(std::string_view source, ShaderStage stage) const {
  Log(LogLevel::Info, "RHI", "CompileGLSL: stage={}, source={} bytes", static_cast<std::uint32_t>(stage),
      source.size());
  // Returns before any file is created; the default result has empty SPIR-V.
  if (source.empty()) {
    Log(LogLevel::Error, "RHI", "CompileGLSL: empty source provided");
    return {};
  }
  const std::filesystem::path base = MakeScratchShaderPath();
  const std::string sourcePath = base.string() + ".glsl";
  const std::string outputPath = base.string() + ".spv";
  if (!WriteScratch(sourcePath, source)) {
    Log(LogLevel::Error, "RHI", "CompileGLSL: cannot write scratch file '{}'", sourcePath);
    ::unlink(sourcePath.c_str());
    return {};
  }
  ::unlink(outputPath.c_str());

  // The stage is set early, so every failure path still reports the requested stage alongside
  // empty SPIR-V.
  CompiledShader result;
  result.stage = stage;
  std::string program = "glslc";
  std::string stageOption = ShaderStageOption(stage);
  std::string dashO = "-o";
  std::string out = outputPath;
  std::string in = sourcePath;
  // argv needs mutable char pointers, so each argument is copied into a local string that outlives
  // the spawn. The resulting command is "glslc -fshader-stage=<stage> -o <out> <in>".
  char* argv[] = {program.data(), stageOption.data(), dashO.data(), out.data(), in.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number directly instead of setting errno.
  const int spawnError = ::posix_spawnp(&pid, "glslc", nullptr, nullptr, argv, environ);
  if (spawnError != 0) {
    Log(LogLevel::Error, "RHI", "CompileGLSL: cannot start glslc ({})", std::strerror(spawnError));
  } else {
    int status = 0;
    pid_t waited = -1;
    // Retries after signal interruptions so the child is always reaped before its output is read.
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      Log(LogLevel::Error, "RHI", "CompileGLSL: waiting for glslc failed ({})", std::strerror(errno));
    } else if (WIFSIGNALED(status)) {
      Log(LogLevel::Error, "RHI", "CompileGLSL: glslc killed by signal {}", WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
      Log(LogLevel::Error, "RHI", "CompileGLSL: glslc failed (exit code {})", WEXITSTATUS(status));
    } else if (ReadOutput(outputPath, result.spirv)) {
      Log(LogLevel::Info, "RHI", "CompileGLSL: compiled {} bytes SPIR-V", result.spirv.size());
    }
  }
  ::unlink(sourcePath.c_str());
  ::unlink(outputPath.c_str());
  return result;
}

}  // namespace vexa::rhi
