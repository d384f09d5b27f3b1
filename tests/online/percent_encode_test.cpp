/*
 * Checks PercentEncode: unreserved letters, digits and -._~ pass through, while every other byte,
 * including NUL, DEL, 0xFF, UTF-8 bytes and % itself, becomes % with two uppercase hex digits.
 */
#include "engine/online/percent_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::online {
namespace {

TEST(PercentEncodeTest, EncodesEverythingButUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"slot/1", "slot%2F1"},
      {"\xC3\xBC", "%C3%BC"},
      {"100%", "100%25"},
      {"?#&=+", "%3F%23%26%3D%2B"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(PercentEncode(in), out);
  }
}

}  // namespace
}  // namespace vexa::online
