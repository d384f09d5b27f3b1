// Mutated and random URLs through ParseUrl: no crash, and every accepted
// result must describe the text it came from. The port is checked against
// std::stoi itself, the reading rule the parser mirrors without exceptions.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/online/url.h"

namespace vexa::online {
namespace {

// The port ParseUrl should take from the text after ":", or -1 to refuse.
int ReferencePort(const std::string& text) {
  // std::stoi skips leading whitespace, takes a sign and stops at the first non-digit. So " 8"
  // gives 8, "-8" is refused as below 1, and "80x" gives 80. Empty text and overflow throw, which
  // means refusal.
  try {
    const int v = std::stoi(text);
    return v >= 1 && v <= 65535 ? v : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// Bytes below 0x20 and DEL (0x7F) count as control bytes.
bool HasControlBytes(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// The verdict goes out through a pointer, because ASSERT_* can only be used in a function
// returning void.
void CheckOne(const std::string& url, bool* accepted) {
  const ParsedUrl p = ParseUrl(url);
  *accepted = p.ok;
  // Without "://" the parser must refuse. With it, the scheme text is reported even when the URL
  // is refused.
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) {
    ASSERT_FALSE(p.ok) << url;
    return;
  }
  ASSERT_EQ(p.scheme, url.substr(0, sep)) << url;
  if (!p.ok) return;

  ASSERT_TRUE(p.scheme == "http" || p.scheme == "https") << url;
  ASSERT_FALSE(HasControlBytes(url)) << url;
  ASSERT_FALSE(p.host.empty()) << url;
  // An accepted host contains no ':' or '/' and is not a bracketed literal like [::1].
  ASSERT_EQ(p.host.find_first_of(":/"), std::string::npos) << url;
  ASSERT_NE(p.host.front(), '[') << url;
  ASSERT_FALSE(p.path.empty()) << url;
  ASSERT_EQ(p.path.front(), '/') << url;

  // The authority runs from after "://" to the first '/', or to the end of the text. With no '/',
  // the path must be "/".
  const std::size_t slash = url.find('/', sep + 3);
  const std::string authority = url.substr(sep + 3, slash == std::string::npos ? std::string::npos : slash - sep - 3);
  ASSERT_EQ(authority.compare(0, p.host.size(), p.host), 0) << url;
  const std::size_t colon = authority.find(':');
  // Without a colon, the port defaults to 443 for https and 80 for http. An accepted URL can never
  // match -1, so a refused port must make the whole URL refused.
  const int expectedPort =
      colon == std::string::npos ? (p.scheme == "https" ? 443 : 80) : ReferencePort(authority.substr(colon + 1));
  ASSERT_EQ(static_cast<int>(p.port), expectedPort) << url;
  ASSERT_EQ(p.path, slash == std::string::npos ? std::string("/") : url.substr(slash)) << url;
}

TEST(ParseUrlFuzzTest, MutatedUrlsStayConsistent) {
  const std::vector<std::string> seeds = {
      "http://example.com:8080/api", "https://h/x?q=1#f", "http://127.0.0.1:1/", "http://h", "http://[::1]:80/",
      "http://h:65535/p", "http://:80", "ftp://h/", "http://h: 8/", "http://h:-8/",
  };
  const std::string interesting = ":/[]?#@%+- 0123456789\r\n\t\xff";
  // The fixed seed makes every run produce the same URLs.
  std::mt19937 rng(0xC0FFEE);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto randomByte = [&]() -> char {
    return pick(2) == 0 ? interesting[pick(interesting.size())] : static_cast<char>(pick(256));
  };

  int accepted = 0;
  int refused = 0;
  for (int iteration = 0; iteration < 200000; ++iteration) {
    std::string url;
    // One URL in eight is random bytes, up to 23 of them. The rest are seeds with one to four
    // edits: insert, delete, replace, or insert a run of up to 11 copies of one digit, which
    // pushes ports past 65535 and past int range.
    if (pick(8) == 0) {
      const std::size_t len = pick(24);
      for (std::size_t i = 0; i < len; ++i) url.push_back(randomByte());
    } else {
      url = seeds[pick(seeds.size())];
      const std::size_t edits = 1 + pick(4);
      for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = url.empty() ? 0 : pick(url.size() + 1);
        switch (pick(4)) {
          case 0: url.insert(url.begin() + static_cast<std::ptrdiff_t>(at), randomByte()); break;
          case 1: if (at < url.size()) url.erase(at, 1); break;
          case 2: if (at < url.size()) url[at] = randomByte(); break;
          default: url.insert(at, std::string(pick(12), static_cast<char>('0' + pick(10)))); break;
        }
      }
    }
    bool ok = false;
    CheckOne(url, &ok);
    // A failed ASSERT returns only from CheckOne, so the loop stops here at the first fatal
    // failure.
    if (HasFatalFailure()) return;
    ++(ok ? accepted : refused);
  }
  // A generator that only ever hits one side would check next to nothing.
  EXPECT_GT(accepted, 10000);
  EXPECT_GT(refused, 10000);
}

}  // namespace
}  // namespace vexa::online
