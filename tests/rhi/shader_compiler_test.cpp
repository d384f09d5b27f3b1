/*
 * Tests the GLSL-to-SPIR-V compiler and the shader library that reloads registered sources through
 * it. In SetUp the fixture points TMPDIR at a per-test temporary folder, and in TearDown it
 * restores or removes the variable. Scratch files written during a compile therefore land where
 * FilesInTmp can count them, and most compile tests expect that count to be zero afterwards. A log
 * capture lets each test assert on the messages the compiler and library write. The tests cover
 * successful output, failure results, argument passing, scratch naming, stage options and library
 * reloads.
 */
#include "engine/rhi/shader_compiler.h"
#include "engine/rhi/shader_library.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vexa::rhi {
namespace {

constexpr const char* kCompute = "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n";

// Points the temporary directory at a fresh folder so scratch files can be counted.
class ShaderCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // hadTmp_ records separately whether TMPDIR was set, since oldTmp_ alone cannot tell an unset
    // variable from a set one.
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    // The final argument 1 overwrites any existing value; tmp_ is a member built before SetUp
    // runs, so its folder already exists here.
    setenv("TMPDIR", tmp_.str().c_str(), 1);
  }
  void TearDown() override {
    // This puts back exactly the state SetUp found, so later tests and the rest of the process see
    // the original TMPDIR.
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::size_t FilesInTmp() const {
    std::size_t n = 0;
    // Only regular files count; subdirectories are skipped and the listing is not recursive.
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  test::TempDir tmp_;
  test::LogCapture log_{test::LogCapture::kForTheProcess};
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(ShaderCompilerTest, CompilesValidSourceAndLeavesNoScratchFiles) {
  // A one-invocation compute shader is a small valid input; the size check of 20 bytes covers the
  // five-word SPIR-V header before any byte is indexed.
  const CompiledShader shader = ShaderCompiler().CompileGLSL(kCompute, ShaderStage::Compute);
  ASSERT_GE(shader.spirv.size(), 20u);
  EXPECT_EQ(shader.spirv[0], 0x03);  // SPIR-V magic 0x07230203, little-endian
  EXPECT_EQ(shader.spirv[3], 0x07);
  EXPECT_EQ(shader.stage, ShaderStage::Compute);
  EXPECT_EQ(shader.entryPoint, "main");
  // Zero files afterwards shows the compiler removes its scratch input and output on the success
  // path.
  EXPECT_EQ(FilesInTmp(), 0u);
  EXPECT_TRUE(log_.Contains("CompileGLSL: compiled"));
}

TEST_F(ShaderCompilerTest, FailuresReturnEmptySpirvAndTheRealExitStatus) {
  // The undeclared identifier makes glslc fail; the log must carry the exit code glslc actually
  // returned, and the scratch files must still be gone.
  const CompiledShader broken = ShaderCompiler().CompileGLSL("#version 450\nvoid main() { oops }\n", ShaderStage::Task);
  EXPECT_TRUE(broken.spirv.empty());
  EXPECT_EQ(broken.stage, ShaderStage::Task) << "a compiler failure keeps the requested stage";
  EXPECT_TRUE(log_.Contains("CompileGLSL: glslc failed (exit code 1)"));
  EXPECT_EQ(FilesInTmp(), 0u);

  const CompiledShader empty = ShaderCompiler().CompileGLSL("", ShaderStage::Compute);
  EXPECT_TRUE(empty.spirv.empty());
  // Empty input is rejected before any compile and returns a default result whose stage is Vertex,
  // not the requested Compute.
  EXPECT_EQ(empty.stage, ShaderStage::Vertex);
  EXPECT_TRUE(log_.Contains("CompileGLSL: empty source provided"));
}

TEST_F(ShaderCompilerTest, SourceIsPassedAsAnArgumentNotThroughAShell) {
  // With a shell, the quote and semicolon would run a second command.
  const std::string marker = (tmp_.path() / "pwned").string();
  // The command sits inside a GLSL comment, so when the whole source reaches the compiler as one
  // argument it still compiles and spirv is non-empty.
  const std::string source = std::string("#version 450\n// \"; touch ") + marker + "; \"\nvoid main() {}\n";
  const CompiledShader shader = ShaderCompiler().CompileGLSL(source, ShaderStage::Fragment);
  EXPECT_FALSE(shader.spirv.empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ShaderCompilerTest, ScratchNamesAndStageOptions) {
  const std::filesystem::path a = MakeScratchShaderPath();
  const std::filesystem::path b = MakeScratchShaderPath();
  // Names follow vexa_shader_<pid>_<counter>; if a ends in _7 then b must end in _8, because each
  // call advances the counter by one.
  const std::string prefix = "vexa_shader_" + std::to_string(getpid()) + "_";
  ASSERT_EQ(a.filename().string().rfind(prefix, 0), 0u);
  const int na = std::stoi(a.filename().string().substr(prefix.size()));
  const int nb = std::stoi(b.filename().string().substr(prefix.size()));
  EXPECT_EQ(nb, na + 1);
  // The parent folder must be the redirected TMPDIR, showing the path is built from that variable
  // at call time.
  EXPECT_EQ(a.parent_path(), tmp_.path());
  EXPECT_FALSE(a.has_extension());

  EXPECT_STREQ(ShaderStageOption(ShaderStage::Vertex), "-fshader-stage=vertex");
  EXPECT_STREQ(ShaderStageOption(ShaderStage::Fragment), "-fshader-stage=fragment");
  // A raw enum value of 3 is asserted to give the fragment option as well.
  EXPECT_STREQ(ShaderStageOption(static_cast<ShaderStage>(3)), "-fshader-stage=fragment");
  EXPECT_STREQ(ShaderStageOption(ShaderStage::Mesh), "-fshader-stage=mesh");
}

TEST_F(ShaderCompilerTest, LibraryReloadRecompilesWhatItCanAndKeepsTheRest) {
  ShaderLibrary library;
  // Reloading an empty library still logs both the start message, with a count of 0, and the
  // completion message.
  library.ReloadAll();
  EXPECT_TRUE(log_.Contains("ShaderLibrary: reloading all 0 shaders..."));
  EXPECT_TRUE(log_.Contains("ShaderLibrary: reload complete"));

  test::TempDir sources;
  test::WriteFile(sources / "ok.comp", kCompute);
  test::WriteFile(sources / "bad.comp", "#version 450\nnot glsl\n");
  // Register hands out ids in order of first registration, and it accepts a path to a file that
  // does not exist.
  EXPECT_EQ(library.Register("ok", (sources / "ok.comp").string(), ShaderStage::Compute), 1u);
  EXPECT_EQ(library.Register("bad", (sources / "bad.comp").string(), ShaderStage::Compute), 2u);
  EXPECT_EQ(library.Register("gone", (sources / "missing.comp").string(), ShaderStage::Compute), 3u);
  // Registering an existing name again returns its original id 1 instead of a new one.
  EXPECT_EQ(library.Register("ok", (sources / "ok.comp").string(), ShaderStage::Compute), 1u);
  // One reload handles all three entries: the good file compiles, the bad one fails to compile and
  // the missing one fails to load, and no failure stops the others.
  library.ReloadAll();

  const ShaderLibraryEntry* ok = library.Find("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->spirv.empty());
  ASSERT_NE(ok->module, nullptr);
  EXPECT_EQ(ok->module->GetStage(), ShaderStage::Compute);
  // A failed entry stays in the library with empty spirv and a null module, so Find still returns
  // it.
  EXPECT_TRUE(library.Find("bad")->spirv.empty());
  EXPECT_EQ(library.Find("bad")->module, nullptr);
  EXPECT_TRUE(log_.Contains("ShaderLibrary: failed to recompile 'bad'"));
  EXPECT_TRUE(log_.Contains("ShaderLibrary: failed to reload 'gone' from '"));
  EXPECT_TRUE(log_.Contains("ShaderLibrary: reloaded 'ok'"));
}

}  // namespace
}  // namespace vexa::rhi
