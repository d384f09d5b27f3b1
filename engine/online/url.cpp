#include "engine/online/url.h"

#include <algorithm>
#include <string_view>

#include "engine/core/ascii_text.h"

namespace vexa::online {
namespace {

// Reads the port the way std::stoi does (leading blanks, an optional sign,
// digits, anything after them ignored) without exceptions. Returns -1 when no
// number can be read or it lies outside 1..65535.
int ReadPort(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && core::IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturate: anything past 65535 is refused, however long the digit run.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 1'000'000);
  }
  if (i == firstDigit || negative || value < 1 || value > 65535) return -1;
  return static_cast<int>(value);
}

// CR, LF or NUL in a host or path would end up in the request line or the Host
// header and let a configured URL forge headers; no valid URL holds them.
bool HasControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl result;
  const std::size_t sep = url.find("://");
  if (url.size() < 3 || sep == std::string::npos) return result;
  result.scheme = url.substr(0, sep);
  if (result.scheme != "http" && result.scheme != "https") return result;
  if (HasControlBytes(url)) return result;

  const std::size_t authorityStart = sep + 3;
  const std::size_t slash = url.find('/', authorityStart);
  const std::size_t authorityEnd = slash == std::string::npos ? url.size() : slash;
  const std::string_view authority = std::string_view(url).substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty() || authority.front() == '[') return result;

  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    result.host = std::string(authority.substr(0, colon));
    const int port = ReadPort(authority.substr(colon + 1));
    if (port < 0) return result;
    result.port = static_cast<std::uint16_t>(port);
  } else {
    result.host = std::string(authority);
    result.port = result.scheme == "https" ? 443 : 80;
  }
  if (result.host.empty()) return result;

  result.path = slash == std::string::npos ? "/" : url.substr(slash);
  result.ok = true;
  return result;
}

}  // namespace vexa::online
