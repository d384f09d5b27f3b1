#pragma once
// Percent-encoding of one URL path segment (user ids, slot names, board and
// session ids) before it is appended to a back-end path.

#include <string>
#include <string_view>

namespace vexa::online {

// Keeps ASCII letters, digits and "-._~"; every other byte, "/" and each byte
// of a multi-byte UTF-8 character included, becomes "%XX" in upper case.
std::string PercentEncode(std::string_view segment);

}  // namespace vexa::online
