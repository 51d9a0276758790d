/*
 * Fetches a URL and walks its redirects by hand, one request per turn of the loop in browse(). A
 * turn checks the scheme, builds a new client, sends the GET and then either returns the status or
 * moves on to the next URL. Because the checks open the turn, a redirect target has to pass them
 * just as the start URL does. Nothing but the URL carries over between turns.
 */
#include "lab/servers/browser.h"

#include <httplib.h>

#include <memory>

#include "lab/servers/url.h"

namespace lab {
namespace {

std::string origin(const Url& url) { return url.scheme + "://" + url.host + ":" + std::to_string(url.port); }

// Without a '?' find() gives npos, and substr() then keeps the whole target.
std::string withoutQuery(const std::string& target) { return target.substr(0, target.find('?')); }

// A Location is absolute or, as some servers send it, relative to the origin.
std::optional<Url> nextUrl(const Url& from, const std::string& location) {
  // Two leading slashes introduce a host, not a path, so such a location must not be appended to
  // the origin.
  if (location.starts_with("/") && !location.starts_with("//")) return parseUrl(origin(from) + location);
  return parseUrl(location);
}

std::unique_ptr<httplib::ClientImpl> clientFor(const Url& url, const BrowseSettings& settings) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.scheme == "https") {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    tls->set_ca_cert_path(settings.ca_file.c_str());
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  client->set_connection_timeout(std::chrono::seconds(10));
  client->set_read_timeout(std::chrono::seconds(10));
  // If the library followed redirects itself, they would escape the scheme checks, the hop limit
  // and the trace in browse().
  client->set_follow_location(false);
  return client;
}

}  // namespace

common::Result<int> browse(const std::string& start, const BrowseSettings& settings) {
  auto url = parseUrl(start);
  if (!url) return common::fail("not an absolute http(s) URL", common::ErrorKind::kInvalid);
  // The first request is not a redirect, hence `<=`: a limit of 3 allows four requests, and fails
  // if the fourth answer redirects again.
  for (int hop = 0; hop <= settings.max_hops; ++hop) {
    if (url->scheme == "http" && url->host != "127.0.0.1") {
      return common::fail("plain HTTP is allowed only to 127.0.0.1, not " + url->host, common::ErrorKind::kPermission);
    }
    if (url->scheme == "https" && settings.ca_file.empty()) {
      return common::fail("no CA file for HTTPS (set HX_LAB_TLS_CA or --ca)", common::ErrorKind::kInvalid);
    }
    const auto client = clientFor(*url, settings);
    const auto answer = client->Get(url->target);
    const std::string shown = "GET " + origin(*url) + withoutQuery(url->target);
    if (!answer) {
      return common::fail(shown + ": " + httplib::to_string(answer.error()) + " (" + std::to_string(hop) + " hops)");
    }
    if (settings.trace) settings.trace(shown + " -> " + std::to_string(answer->status));
    // An error status such as 404 is a result, not a failure; a failure means there was no final
    // answer.
    if (answer->status < 300 || answer->status > 399) return answer->status;
    const std::string location = answer->get_header_value("Location");
    if (location.empty()) return common::fail(shown + ": redirect without Location");
    url = nextUrl(*url, location);
    if (!url) return common::fail(shown + ": redirect to something that is not an absolute http(s) URL");
  }
  return common::fail("more than " + std::to_string(settings.max_hops) + " redirects");
}

}  // namespace lab
