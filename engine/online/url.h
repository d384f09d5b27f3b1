#pragma once
// Endpoint URLs of the online back end and the crash uploader.
//
// ParseUrl splits "scheme://host[:port][/path]" into the pieces an HTTP client
// needs. It accepts "http" and "https" only; deciding whether https can be
// served is the caller's business (the HTTP library here has no TLS). It never
// throws and never logs: the caller names the setting that was wrong.

#include <cstdint>
#include <string>

namespace vexa::online {

struct ParsedUrl {
  std::string scheme;      // text before "://"
  std::string host;        // host name or address; may be filled on failure
  std::uint16_t port = 0;  // explicit, else 80 (443 for https); 0 if parsing stopped before it
  std::string path;        // from the first "/" after the host, query included; "/" when absent
  bool ok = false;
};

// The authority ends only at "/": a query written straight after the host stays
// part of the host. Bracketed IPv6 hosts are refused.
ParsedUrl ParseUrl(const std::string& url);

}  // namespace vexa::online
