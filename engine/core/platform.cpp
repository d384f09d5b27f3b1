#include "engine/core/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

namespace vexa::pal {

namespace fs = std::filesystem;

namespace detail {

std::string ParentDirectory(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";  // the root is kept
  return std::string(parent);
}

std::string_view TruncateUtf8(std::string_view name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  std::size_t cut = maxBytes;
  // Step back over continuation bytes (10xxxxxx) so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace detail

bool FileExists(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

bool CreateDirectories(std::string_view path) {
  std::error_code ec;
  fs::create_directories(fs::path(path), ec);
  return !ec;
}

std::optional<std::string> ReadFile(std::string_view path) {
  std::ifstream in(fs::path(path), std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff end = in.tellg();
  if (end < 0) return std::nullopt;
  // Checked in 64 bits before allocating: a size the string cannot hold is a
  // failed read, not an exception.
  const auto size = static_cast<std::uint64_t>(end);
  std::string bytes;
  if (size > bytes.max_size()) return std::nullopt;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  in.seekg(0);
  if (size > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

bool WriteFile(std::string_view path, std::string_view bytes) {
  const std::string parent = detail::ParentDirectory(path);
  if (!parent.empty() && !CreateDirectories(parent)) return false;
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

AtomicWriteResult WriteFileAtomically(std::string_view path, std::string_view bytes) {
  const std::string target(path);
  const std::string temporary = target + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return AtomicWriteResult::OpenFailed;
  auto fail = [&](AtomicWriteResult result) {
    const int saved = errno;  // the clean-up must not hide the cause
    std::remove(temporary.c_str());
    errno = saved;
    return result;
  };
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return fail(AtomicWriteResult::WriteFailed);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Synced before the rename: otherwise a power cut can leave the new name on
  // an empty file.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail(AtomicWriteResult::WriteFailed);
  }
  if (::close(fd) != 0) return fail(AtomicWriteResult::WriteFailed);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return fail(AtomicWriteResult::ReplaceFailed);
  return AtomicWriteResult::Ok;
}

std::string GetExecutablePath() {
  // PATH_MAX bytes; a result that fills the buffer may be cut short, so it
  // counts as a failure.
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string GetExecutableDir() {
  const std::string exe = GetExecutablePath();
  if (exe.empty()) return ".";
  std::string dir = detail::ParentDirectory(exe);
  return dir.empty() ? std::string(".") : dir;
}

std::string GetUserDataDir(std::string_view appName) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;  // relative values are invalid by the XDG rules and ignored
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return std::string(appName);
  }
  // Appended as text: a path operator would let an absolute name replace the base.
  std::string dir = base + "/" + std::string(appName);
  CreateDirectories(dir);  // a failure leaves a usable path for the caller to report on
  return dir;
}

double GetTimeSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void SetCurrentThreadName(std::string_view name) {
  // Linux thread names hold 15 bytes plus the terminator.
  const std::string_view cut = detail::TruncateUtf8(name, 15);
  if (cut.empty()) return;
  const std::string terminated(cut);
  pthread_setname_np(pthread_self(), terminated.c_str());
}

}  // namespace vexa::pal
