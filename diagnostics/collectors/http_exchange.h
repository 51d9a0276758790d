// The text side of the HTTP probe's plain HTTP/1.1 GET: the request, the
// response head, the body's framing (length, chunks or until the end) and
// where a redirect leads. No I/O; pure functions and a small parser used by
// one thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace diag::collectors {

// A response head longer than this is refused.
inline constexpr std::size_t kMaxHttpHeadBytes = 64 * 1024;
// Redirects followed before the probe gives up.
inline constexpr int kMaxHttpRedirects = 10;

struct HttpTarget {
  std::string host;
  std::string port;
  std::string path;
};

// "http://host[:port]/path" as the report names it (":80" left out).
std::string httpUrl(const HttpTarget& target);

// The GET request: Host, User-Agent "vantri-diagnostics", no compression,
// and the connection closed after the answer.
std::string httpRequest(const HttpTarget& target);

struct HttpHead {
  int code = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  std::multimap<std::string, std::string> headers;
};

// The head without its final empty line. Errors: "malformed HTTP response
// %q", "malformed MIME header line: %q".
[[nodiscard]] common::Result<HttpHead> parseHttpHead(std::string_view head);

// The value of a header, its name compared without regard to case.
std::optional<std::string> headerValue(const HttpHead& head, std::string_view name);

// Where a redirect answer leads: nothing when it is none; an http address
// (absolute, scheme-relative, or relative to `from`). Error "unsupported
// protocol scheme %q" for anything but http.
[[nodiscard]] common::Result<std::optional<HttpTarget>> redirectTarget(const HttpHead& head, const HttpTarget& from);

// Takes a body's bytes as they arrive and keeps at most `keep` of them:
// with Content-Length, that many; chunked, until the last chunk; otherwise
// until the connection ends. Also for answers without a body (1xx, 204, 304).
class HttpBody {
 public:
  // Errors: "invalid Content-Length %q", "unsupported transfer encoding %q".
  [[nodiscard]] static common::Result<HttpBody> forHead(const HttpHead& head, std::size_t keep);

  // Error: "malformed chunked encoding".
  [[nodiscard]] common::Status feed(std::string_view bytes);
  // The body is complete, or enough of it is kept.
  bool done() const;
  // The connection ended: fine when the body runs to the end, else
  // "unexpected EOF".
  [[nodiscard]] common::Status ended() const;
  const std::string& kept() const { return kept_; }

 private:
  enum class Framing { kNone, kLength, kChunked, kToEnd };
  enum class ChunkStep { kSize, kData, kDataEnd, kTrailer, kDone };
  HttpBody(Framing framing, std::size_t length, std::size_t keep)
      : framing_(framing), left_(length), keep_(keep) {}
  void keep(std::string_view bytes);

  Framing framing_;
  // Bytes of the body (or of the current chunk) still to come.
  std::size_t left_;
  std::size_t keep_;
  std::string kept_;
  ChunkStep step_ = ChunkStep::kSize;
  std::string line_;
};

}  // namespace diag::collectors
