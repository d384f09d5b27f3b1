/*
 * Exercises the platform layer on a POSIX system: file existence and byte-exact reads, plain and
 * atomic writes, directory creation, parent-path splitting, the executable's own path, the user
 * data directory chosen from the environment, the monotonic clock, and thread naming with
 * UTF-8-aware truncation. The environment tests rely on ScopedEnv to put each variable back when
 * its scope ends. Thread names are read back with pthread_getname_np from inside the thread that
 * set them.
 */
#include "engine/core/platform.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vexa::pal {
namespace {

namespace fs = std::filesystem;
using vexa::test::TempDir;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The previous value is saved before the change, so the destructor can restore it. A null value
  // means the variable is unset for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Stored as a raw pointer, so the name string must outlive this object. The tests pass literals.
  const char* name_;
  // Empty when the variable was absent before, which tells the destructor to unset it rather than
  // set it.
  std::optional<std::string> old_;
};

TEST(PlatformFiles, FileExistsOnlyForRegularFiles) {
  TempDir dir;
  vexa::test::WriteFile(dir / "file.txt", "x");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "file.txt", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  EXPECT_TRUE(FileExists((dir / "file.txt").string()));
  // A symlink to a regular file counts. A dangling link does not, because its target is checked.
  EXPECT_TRUE(FileExists((dir / "link").string()));
  EXPECT_FALSE(FileExists((dir / "sub").string()));
  EXPECT_FALSE(FileExists((dir / "dangling").string()));
  EXPECT_FALSE(FileExists((dir / "missing").string()));
  EXPECT_FALSE(FileExists(""));
}

TEST(PlatformFiles, ReadFileIsByteExactAndDistinguishesEmptyFromMissing) {
  TempDir dir;
  // The explicit length of 8 keeps the embedded NUL and the bytes after it. The CR LF pair checks
  // that no newline translation occurs.
  const std::string bytes("a\r\nb\0c\n\xff", 8);
  vexa::test::WriteFile(dir / "bin", bytes);
  vexa::test::WriteFile(dir / "empty", "");

  const auto read = ReadFile((dir / "bin").string());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, bytes);

  const auto empty = ReadFile((dir / "empty").string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  EXPECT_FALSE(ReadFile((dir / "missing").string()).has_value());
  // Reading a directory gives no value, the same as a missing file.
  EXPECT_FALSE(ReadFile(dir.str()).has_value());  // a directory is not a file
}

TEST(PlatformFiles, WriteFileCreatesMissingParentsAndTruncates) {
  TempDir dir;
  const std::string path = (dir / "a/b/out.bin").string();
  ASSERT_TRUE(WriteFile(path, "long contents"));
  // The shorter second write must leave no tail of the first contents.
  ASSERT_TRUE(WriteFile(path, "short"));
  EXPECT_EQ(vexa::test::ReadFile(path), "short");
}

TEST(PlatformFiles, WriteFileWithBareNameWritesInCurrentDirectory) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const bool ok = WriteFile("bare.txt", "here");
  // The working directory is restored before any assertion, so a failure cannot leave later tests
  // running in the temporary directory.
  fs::current_path(previous);
  ASSERT_TRUE(ok);
  EXPECT_EQ(vexa::test::ReadFile(dir / "bare.txt"), "here");
}

TEST(PlatformFiles, WriteFileFailsWhenParentCannotBeCreated) {
  TempDir dir;
  vexa::test::WriteFile(dir / "blocker", "file, not a directory");
  // "blocker" is a regular file, so no directory can be created beneath it and the write fails.
  EXPECT_FALSE(WriteFile((dir / "blocker/child.txt").string(), "x"));
  EXPECT_FALSE(CreateDirectories((dir / "blocker/sub").string()));
  EXPECT_TRUE(CreateDirectories((dir / "x/y").string()));
  EXPECT_TRUE(CreateDirectories((dir / "x/y").string()));  // already there is success
}

TEST(PlatformFiles, WriteFileAtomicallyReplacesWholeOrLeavesTheOldFile) {
  TempDir dir;
  const std::string path = (dir / "state.json").string();
  ASSERT_EQ(WriteFileAtomically(path, "first, longer"), AtomicWriteResult::Ok);
  ASSERT_EQ(WriteFileAtomically(path, "second"), AtomicWriteResult::Ok);
  EXPECT_EQ(vexa::test::ReadFile(path), "second");
  // The temporary file is named after the target with ".tmp" appended. It must be gone after a
  // successful replace.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // Parents are the caller's business: a missing directory is an open failure.
  EXPECT_EQ(WriteFileAtomically((dir / "no/such/file").string(), "x"), AtomicWriteResult::OpenFailed);
  // Unlike WriteFile, the atomic write creates no parent directories.
  EXPECT_FALSE(fs::exists(dir / "no"));

  // A directory in the way cannot be replaced; errno says why and the
  // temporary is gone.
  fs::create_directories(dir / "occupied/child");
  const std::string occupied = (dir / "occupied").string();
  errno = 0;
  EXPECT_EQ(WriteFileAtomically(occupied, "x"), AtomicWriteResult::ReplaceFailed);
  // errno is cleared first, so a nonzero value proves the failing call set it.
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(fs::exists(occupied + ".tmp"));
  // The existing directory and its contents survive the failed replace.
  EXPECT_TRUE(fs::is_directory(dir / "occupied/child"));
}

TEST(PlatformPaths, ParentDirectoryRule) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"a/b/c.txt", "a/b"}, {"a//b", "a"},   {"/file", "/"}, {"//file", "/"},
      {"file", ""},         {"a/b/", "a/b"}, {"/", "/"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::ParentDirectory(c.path), c.parent) << c.path;
}

TEST(PlatformPaths, ExecutablePathNamesThisTestProgram) {
  const std::string exe = GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(FileExists(exe));
  // program_invocation_name is the glibc name this process was started with. Only the file names
  // are compared, since the invocation may be relative.
  EXPECT_EQ(fs::path(exe).filename(), fs::path(program_invocation_name).filename());
  EXPECT_EQ(GetExecutableDir(), fs::path(exe).parent_path().string());
}

TEST(PlatformPaths, UserDataDirPrefersXdgThenHomeThenBareName) {
  TempDir dir;
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string().c_str());
    const std::string result = GetUserDataDir("Tarnwick");
    EXPECT_EQ(result, (dir / "xdg/Tarnwick").string());
    // The returned directory is also created, not just computed.
    EXPECT_TRUE(fs::is_directory(result));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", dir.str().c_str());
    const std::string result = GetUserDataDir("Game");
    // With XDG_DATA_HOME unset, the result falls back to HOME/.local/share/<app>.
    EXPECT_EQ(result, (dir / ".local/share/Game").string());
    EXPECT_TRUE(fs::is_directory(result));
  }
  {
    // A relative XDG_DATA_HOME is invalid and ignored; with no HOME either the
    // caller still receives a usable relative path.
    ScopedEnv xdg("XDG_DATA_HOME", "relative");
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(GetUserDataDir("Game"), "Game");
  }
}

TEST(PlatformClock, TimeSecondsFollowsTheMonotonicClock) {
  const double t0 = GetTimeSeconds();
  const auto start = std::chrono::steady_clock::now();
  // Busy-waits at least 2 ms on steady_clock, so the result does not depend on how long a sleep
  // takes.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2)) {
  }
  const double t1 = GetTimeSeconds();
  EXPECT_GE(t1 - t0, 0.002);
  // The upper bound catches a clock that runs in the wrong unit, such as milliseconds reported as
  // seconds.
  EXPECT_LT(t1 - t0, 1.0);
}

std::string NameOfThreadAfter(std::string_view requested) {
  std::string result;
  // Runs in a fresh thread so the test runner's own thread name is never changed.
  std::thread t([&] {
    // A known name is set first, so a call that changes nothing leaves "before" behind.
    pthread_setname_np(pthread_self(), "before");
    SetCurrentThreadName(requested);
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    result = buffer;
  });
  t.join();
  return result;
}

TEST(PlatformThreads, ThreadNamesAreCutOnCharacterBoundaries) {
  EXPECT_EQ(NameOfThreadAfter("Worker 3"), "Worker 3");
  // Linux thread names hold 15 bytes plus the terminator, so the first 15 characters remain.
  EXPECT_EQ(NameOfThreadAfter("MainThreadWithALongName"), "MainThreadWithA");
  // Eight two-byte characters: 16 bytes do not fit, and the 15th byte would
  // split the eighth character, so seven remain.
  EXPECT_EQ(NameOfThreadAfter("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"),
            "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
  // An empty request leaves the existing name in place.
  EXPECT_EQ(NameOfThreadAfter(""), "before");
}

TEST(PlatformThreads, TruncateUtf8KeepsWholeCharacters) {
  const struct {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  } cases[] = {
      {"abc", 15, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xE2\x82\xAC", 4, "ab"},           // three-byte euro sign does not fit
      {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80z", 3, ""},          // four-byte character
      {"", 0, ""},
  };
  // max is a byte count. The result is the longest prefix within max that ends on a whole
  // character, so a character that would straddle the limit is dropped entirely.
  for (const auto& c : cases) EXPECT_EQ(detail::TruncateUtf8(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace vexa::pal
