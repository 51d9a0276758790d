// The network operations behind the probes: name lookup, TCP connect, TLS
// handshake and HTTP GET, each bounded by its context. Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnostics/collectors/context.h"

namespace diag::collectors {

// Addresses of `host` as text (a literal address gives itself).
[[nodiscard]] common::Result<std::vector<std::string>> lookupHost(const Context& ctx, const std::string& host);

struct TcpInfo {
  std::string local;   // address:port ("[v6]:port" for IPv6)
  std::string remote;
};
[[nodiscard]] common::Result<TcpInfo> tcpDial(const Context& ctx, const std::string& host, const std::string& port);

struct TlsInfo {
  int version = 0;  // protocol number, 0x0304 for TLS 1.3
  std::string cipherSuite;
  std::string serverName;
  std::string alpn;
  bool hasPeer = false;
  std::string peerSubject;  // RFC 2253
  std::string peerIssuer;
  std::string peerNotAfter;  // RFC 3339, UTC, seconds
};
// Certificate verified against the system's roots and the host name.
[[nodiscard]] common::Result<TlsInfo> tlsHandshake(const Context& ctx, const std::string& host,
                                                   const std::string& port);

struct HttpInfo {
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  std::multimap<std::string, std::string> headers;
  std::string body;
};
// The body bytes an HTTP GET keeps; the rest is not read.
inline constexpr std::size_t kHttpBodyKept = 8192;

// Plain HTTP/1.1 GET with the User-Agent "vantri-diagnostics", redirects
// (up to kMaxHttpRedirects, http only) followed; the whole exchange, every
// redirect included, ends with the context. Errors: "Get %q: %w".
[[nodiscard]] common::Result<HttpInfo> httpGet(const Context& ctx, const std::string& host, const std::string& port,
                                               const std::string& path);

}  // namespace diag::collectors
