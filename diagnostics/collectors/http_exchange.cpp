/*
 * Handles the text side of a plain HTTP GET without any input or output of its own. A caller sends
 * httpRequest, passes the response head to parseHttpHead, asks redirectTarget whether to go
 * elsewhere, and otherwise gets an HttpBody from forHead. It then feeds body bytes until done(),
 * and asks ended() if the connection closes. HttpBody remembers its position between feeds, so the
 * bytes may be split at any point.
 */
#include "diagnostics/collectors/http_exchange.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/format.h"

namespace diag::collectors {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// "host[:port]" of an address; the port 80 when none is written.
HttpTarget splitAuthority(std::string_view authority, std::string path) {
  HttpTarget target{std::string(authority), "80", std::move(path)};
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" keeps port 80, while
  // "[::1]:8080" is split at the last colon.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    target.host = std::string(authority.substr(0, colon));
    target.port = std::string(authority.substr(colon + 1));
  }
  // The host is held without brackets; httpUrl and httpRequest put them back when it contains a
  // colon.
  if (target.host.size() > 1 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  if (target.path.empty()) target.path = "/";
  return target;
}

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

std::string httpUrl(const HttpTarget& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + target.host + "]" : target.host;
  return "http://" + host + (target.port == "80" ? "" : ":" + target.port) + target.path;
}

std::string httpRequest(const HttpTarget& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + target.host + "]" : target.host;
  // Asking for identity keeps the body uncompressed, and asking for close lets a body without a
  // stated length end with the connection.
  return "GET " + target.path + " HTTP/1.1\r\nHost: " + host + (target.port == "80" ? "" : ":" + target.port) +
         "\r\nUser-Agent: vantri-diagnostics\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

common::Result<HttpHead> parseHttpHead(std::string_view head) {
  const auto lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  HttpHead parsed;
  const auto firstBlank = statusLine.find(' ');
  const std::string_view proto = statusLine.substr(0, firstBlank);
  if (firstBlank == std::string_view::npos || !proto.starts_with("HTTP/1.")) {
    return common::fail(common::sprintf("malformed HTTP response %q", statusLine));
  }
  const std::string_view status = statusLine.substr(firstBlank + 1);
  const std::string_view code = status.substr(0, status.find(' '));
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), parsed.code);
  // The code must be three characters that are read to the end: "20" fails by its length, "20x" by
  // the letter left over.
  if (code.size() != 3 || error != std::errc() || end != code.data() + code.size()) {
    return common::fail(common::sprintf("malformed HTTP status code %q", code));
  }
  parsed.proto = std::string(proto);
  // Keeps code and reason together, as in "200 OK".
  parsed.status = std::string(trim(status));
  // The head must come without the empty line that closes it, since an empty line has no colon and
  // is refused below.
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    // A leading blank would mark a continuation of the previous header, a form that is refused
    // here.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
      return common::fail(common::sprintf("malformed MIME header line: %q", line));
    }
    parsed.headers.emplace(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return parsed;
}

// Header names are compared without regard to case, so this goes through them one by one.
std::optional<std::string> headerValue(const HttpHead& head, std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : head.headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// There are three outcomes: an error for a scheme other than http, an empty optional when there is
// nothing to follow, or the next target. A redirect code without a Location counts as nothing to
// follow.
common::Result<std::optional<HttpTarget>> redirectTarget(const HttpHead& head, const HttpTarget& from) {
  if (!isRedirect(head.code)) return std::optional<HttpTarget>();
  const auto location = headerValue(head, "Location");
  if (!location || location->empty()) return std::optional<HttpTarget>();
  std::string_view where = *location;
  if (const auto scheme = where.find("://"); scheme != std::string_view::npos) {
    if (lower(where.substr(0, scheme)) != "http") {
      return common::fail(common::sprintf("unsupported protocol scheme %q", where.substr(0, scheme)),
                          common::ErrorKind::kUnsupported);
    }
    where.remove_prefix(scheme + 1);
  }
  if (where.starts_with("//")) {
    where.remove_prefix(2);
    const auto slash = where.find('/');
    return std::optional<HttpTarget>(
        splitAuthority(where.substr(0, slash), slash == std::string_view::npos ? "" : std::string(where.substr(slash))));
  }
  // Host and port carry over; only the path changes.
  HttpTarget next = from;
  if (where.starts_with("/")) {
    next.path = std::string(where);
  } else {
    // Keeps the path up to its last slash: "c" seen from "/a/b" leads to "/a/c".
    const std::string base = from.path.substr(0, from.path.rfind('/') + 1);
    next.path = (base.empty() ? "/" : base) + std::string(where);
  }
  return std::optional<HttpTarget>(next);
}

common::Result<HttpBody> HttpBody::forHead(const HttpHead& head, std::size_t keep) {
  // These replies have no body whatever their headers say, so this is decided before any header is
  // read.
  if (head.code / 100 == 1 || head.code == 204 || head.code == 304) return HttpBody(Framing::kNone, 0, keep);
  // Looked at before Content-Length, because chunked framing takes precedence when both are
  // present.
  if (const auto encoding = headerValue(head, "Transfer-Encoding")) {
    if (lower(*encoding) != "chunked") {
      return common::fail(common::sprintf("unsupported transfer encoding %q", *encoding), common::ErrorKind::kUnsupported);
    }
    return HttpBody(Framing::kChunked, 0, keep);
  }
  if (const auto length = headerValue(head, "Content-Length")) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (length->empty() || error != std::errc() || end != length->data() + length->size()) {
      return common::fail(common::sprintf("invalid Content-Length %q", *length));
    }
    return HttpBody(Framing::kLength, value, keep);
  }
  return HttpBody(Framing::kToEnd, 0, keep);
}

void HttpBody::keep(std::string_view bytes) {
  // The inner min keeps the subtraction from wrapping. With a limit of 10 and 8 bytes kept, 5 new
  // bytes add 2 and the rest is dropped without an error.
  kept_.append(bytes.substr(0, std::min(bytes.size(), keep_ - std::min(keep_, kept_.size()))));
}

common::Status HttpBody::feed(std::string_view bytes) {
  switch (framing_) {
    case Framing::kNone:
      return common::ok();
    case Framing::kToEnd:
      keep(bytes);
      return common::ok();
    case Framing::kLength: {
      // Bytes beyond the announced length are ignored.
      const std::size_t take = std::min(bytes.size(), left_);
      keep(bytes.substr(0, take));
      left_ -= take;
      return common::ok();
    }
    case Framing::kChunked:
      break;
  }
  while (!bytes.empty() && step_ != ChunkStep::kDone) {
    if (step_ == ChunkStep::kData) {
      const std::size_t take = std::min(bytes.size(), left_);
      keep(bytes.substr(0, take));
      left_ -= take;
      bytes.remove_prefix(take);
      if (left_ == 0) step_ = ChunkStep::kDataEnd;
      continue;
    }
    // Size lines, the line end after a chunk's data, and trailer lines.
    const auto newline = bytes.find('\n');
    // Without a line end, the whole rest is stored and the line is completed by a later feed.
    line_.append(bytes.substr(0, newline));
    // Checked before waiting for more, so a line that never ends cannot grow without limit.
    if (line_.size() > 4096) return common::fail("malformed chunked encoding");
    if (newline == std::string_view::npos) return common::ok();
    bytes.remove_prefix(newline + 1);
    // This is a view into line_, so line_ may be cleared only after the step below has used it.
    // Trimming also removes the carriage return.
    const std::string_view line = trim(line_);
    if (step_ == ChunkStep::kDataEnd) {
      if (!line.empty()) return common::fail("malformed chunked encoding");
      step_ = ChunkStep::kSize;
    } else if (step_ == ChunkStep::kTrailer) {
      // Trailer lines are skipped; the empty one ends the body.
      if (line.empty()) step_ = ChunkStep::kDone;
    } else {
      // Anything after a semicolon is an extension and is ignored: "1a;x=y" is hexadecimal 1a, a
      // chunk of 26 bytes.
      const std::string_view digits = line.substr(0, line.find(';'));
      std::size_t size = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return common::fail("malformed chunked encoding");
      }
      left_ = size;
      // A chunk of size zero is the last one and is followed by trailer lines instead of data.
      step_ = size == 0 ? ChunkStep::kTrailer : ChunkStep::kData;
    }
    line_.clear();
  }
  return common::ok();
}

// Also true once the limit is reached, even if the body goes on, so a caller can stop reading
// early.
bool HttpBody::done() const {
  switch (framing_) {
    case Framing::kNone: return true;
    case Framing::kLength: return left_ == 0 || kept_.size() >= keep_;
    case Framing::kChunked: return step_ == ChunkStep::kDone || kept_.size() >= keep_;
    case Framing::kToEnd: return kept_.size() >= keep_;
  }
  return true;
}

common::Status HttpBody::ended() const {
  // A closed connection is the normal end of a body without stated length; with other framing it
  // is an error unless the body was complete or enough was kept.
  if (framing_ == Framing::kToEnd || done()) return common::ok();
  return common::fail("unexpected EOF");
}

}  // namespace diag::collectors
