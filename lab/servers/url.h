// The little URL handling the lab servers and browser need: splitting an
// absolute http(s) URL, the loopback callback rule, and query encoding.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lab {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;         // the scheme's default when the URL names none
  std::string target;   // path and query, at least "/"
};

// None unless `text` is an absolute http or https URL with a host and a port
// (if any) in 1..65535; fragments are dropped.
std::optional<Url> parseUrl(std::string_view text);

// The only redirect addresses the lab identity server accepts: exactly
// "http://127.0.0.1:<port>/callback" (a native app's loopback redirect,
// RFC 8252 section 7.3), with no query or fragment.
bool isLoopbackCallback(std::string_view uri);

// Percent-encoding of a query value (RFC 3986 unreserved characters stay).
std::string encodeQueryValue(std::string_view value);

}  // namespace lab
