/*
 * Checks ParseUrl against two tables of URLs, one it must accept and one it must refuse. For each
 * row it compares the scheme, host, port and path it splits out. Refused rows also fix which
 * fields were already filled when parsing stopped. The accepted rows pin the defaults: port 80 for
 * http, 443 for https, and path "/" when nothing follows the authority.
 */
#include "engine/online/url.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::online {
namespace {

struct UrlCase {
  std::string url;
  bool ok;
  std::string scheme;
  std::string host;
  // Expected port: the scheme default when the URL names none, and in refused rows the value
  // parsed before the failure, else 0.
  std::uint16_t port;
  std::string path;
};

TEST(ParseUrlTest, AcceptedUrls) {
  const UrlCase cases[] = {
      {"http://example.com:8080/api", true, "http", "example.com", 8080, "/api"},
      {"http://example.com", true, "http", "example.com", 80, "/"},
      {"https://example.com", true, "https", "example.com", 443, "/"},
      {"https://h:8443/x/y?q=1#frag", true, "https", "h", 8443, "/x/y?q=1#frag"},
      {"http://h/base/", true, "http", "h", 80, "/base/"},
      // The authority ends only at "/": a query after the host is host text.
      {"http://h?x=1", true, "http", "h?x=1", 80, "/"},
      {"http://h?x=1/p", true, "http", "h?x=1", 80, "/p"},
      // The port reads like std::stoi: trailing letters ignored, blanks and a plus skipped.
      {"http://h:80abc/p", true, "http", "h", 80, "/p"},
      {"http://h: 81/", true, "http", "h", 81, "/"},
      {"http://h:+82", true, "http", "h", 82, "/"},
      {"http://h:1", true, "http", "h", 1, "/"},
      {"http://h:65535", true, "http", "h", 65535, "/"},
      {"http://h:00080/", true, "http", "h", 80, "/"},
      {"http://127.0.0.1:9/a//b", true, "http", "127.0.0.1", 9, "/a//b"},
      {"http://h/a://b", true, "http", "h", 80, "/a://b"},
  };
  for (const UrlCase& c : cases) {
    // One test walks many rows, so each failure is tagged with the URL that caused it.
    SCOPED_TRACE(c.url);
    const ParsedUrl p = ParseUrl(c.url);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(ParseUrlTest, RefusedUrlsKeepWhatWasReadBeforeTheFailure) {
  const UrlCase cases[] = {
      {"", false, "", "", 0, ""},
      {"ab", false, "", "", 0, ""},
      {"example.com:80/x", false, "", "", 0, ""},
      {"://h/", false, "", "", 0, ""},
      {"ftp://h/", false, "ftp", "", 0, ""},
      {"HTTP://h/", false, "HTTP", "", 0, ""},
      {"http://", false, "http", "", 0, ""},
      {"http:///path", false, "http", "", 0, ""},
      {"http://[::1]:80/", false, "http", "", 0, ""},
      {"http://:8080/", false, "http", "", 8080, ""},
      {"http://h:0/", false, "http", "h", 0, ""},
      {"http://h:65536/", false, "http", "h", 0, ""},
      {"http://h:abc/", false, "http", "h", 0, ""},
      {"http://h:/", false, "http", "h", 0, ""},
      {"http://h://x", false, "http", "h", 0, ""},
      {"http://h:-1/", false, "http", "h", 0, ""},
      {"http://h:-0/", false, "http", "h", 0, ""},
      {"http://h:99999999999999999999999/", false, "http", "h", 0, ""},
      // Control bytes would reach the request line or the Host header.
      {"http://h\r\nX-Evil: 1/", false, "http", "", 0, ""},
      {"http://h/up\nload", false, "http", "", 0, ""},
      {std::string("http://h/p\0q", 12), false, "http", "", 0, ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    const ParsedUrl p = ParseUrl(c.url);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
  }
}

}  // namespace
}  // namespace vexa::online
