#pragma once
// Shared helpers of the networking tests: a log capture, packet crafting.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::net::test {

// Installs the engine logger (once per process, in a temp dir) and records
// every message while alive.
class LogCapture {
 public:
  LogCapture() {
    static vexa::test::TempDir dir;
    if (!core::IsLoggingInitialized()) core::InitLogging(dir.str());
    core::LogListener l;
    l.callback = &LogCapture::OnLog;
    l.user = this;
    core::GetLogListeners().push_back(l);
  }
  ~LogCapture() {
    auto& ls = core::GetLogListeners();
    ls.erase(std::remove_if(ls.begin(), ls.end(), [this](const core::LogListener& l) { return l.user == this; }),
             ls.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void Clear() { messages.clear(); }

  std::vector<std::string> messages;

 private:
  static void OnLog(core::LogLevel, const char*, const std::string& message, void* user) {
    static_cast<LogCapture*>(user)->messages.push_back(message);
  }
};

template <typename T>
void Append(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

struct Entry {
  std::uint8_t flags;
  std::uint16_t id;
  std::vector<std::uint8_t> bytes;
};

// A channel packet with the given header and entries.
inline std::vector<std::uint8_t> MakePacket(std::uint16_t seq, std::uint16_t ack, std::uint32_t bits,
                                            const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> p;
  Append(p, seq);
  Append(p, ack);
  Append(p, bits);
  Append(p, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    p.push_back(e.flags);
    Append(p, e.id);
    Append(p, static_cast<std::uint16_t>(e.bytes.size()));
    p.insert(p.end(), e.bytes.begin(), e.bytes.end());
  }
  return p;
}

inline std::vector<std::uint8_t> Fragment(std::uint16_t group, std::uint16_t index, std::uint16_t count,
                                          std::vector<std::uint8_t> piece) {
  std::vector<std::uint8_t> f;
  Append(f, group);
  Append(f, index);
  Append(f, count);
  f.insert(f.end(), piece.begin(), piece.end());
  return f;
}

}  // namespace vexa::net::test
