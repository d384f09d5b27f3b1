/*
 * Gives each test its own scratch directory under the system temp folder, named from two
 * random_device draws and removed recursively when the TempDir is destroyed. ReadFile and
 * WriteFile move whole files as raw bytes.
 */
#pragma once
// A fresh directory under the system temp folder, removed when the test ends.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vexa::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers in the name make clashes between tests running at once unlikely.
    path_ = std::filesystem::temp_directory_path() /
            ("vexa-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  // Parent directories are created first, so nested paths can be written directly.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

}  // namespace vexa::test
