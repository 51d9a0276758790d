// The lab's headless browser: GETs a URL and follows redirects, as a user's
// browser does during sign-in, without showing or storing anything. HTTPS is
// checked against the lab TLS CA; plain HTTP is allowed only to 127.0.0.1
// (a client's loopback callback). Any thread; each call is independent.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace lab {

struct BrowseSettings {
  std::string ca_file;  // PEM of the CA that HTTPS servers must chain to
  int max_hops = 10;
  // One line per request, e.g. "GET https://198.51.100.81/authorize -> 302";
  // the query is never shown (it carries codes and state).
  std::function<void(const std::string&)> trace;
};

// httplib 0.11 hands the Location back percent-decoded and encodes it again
// when sending, so a redirect survives intact unless a query value holds an
// encoded '&', '=', '+' or '#' (the lab's codes and states are base64url).
//
// The status of the last answer after following up to `max_hops` redirects.
// Errors: a URL that is not absolute http(s), plain HTTP to another host, a
// connection or TLS failure, a redirect without Location, too many hops.
[[nodiscard]] common::Result<int> browse(const std::string& url, const BrowseSettings& settings);

}  // namespace lab
