/*
 * Checks the request text, head parser, body framing and redirect resolution on strings held in
 * memory, so no socket is opened. Most cases are rows of a table, each run under a scoped trace
 * that names the row when a check fails. The body tests follow the order a caller uses: build an
 * HttpBody from a head, feed it until it is done, then ask whether ending there is acceptable.
 * Redirect results are compared through httpUrl, so these checks also depend on how it writes a
 * target.
 */
#include "diagnostics/collectors/http_exchange.h"

#include <gtest/gtest.h>

namespace diag::collectors {
namespace {

// Builds a head directly, without parseHttpHead, so a parser failure cannot disturb the framing
// and redirect tests. Code 200 gets the status "200 X".
HttpHead head(int code, std::multimap<std::string, std::string> headers) {
  return HttpHead{code, std::to_string(code) + " X", "HTTP/1.1", std::move(headers)};
}

TEST(HttpExchangeTest, RequestAndUrlNameTheTarget) {
  EXPECT_EQ(httpRequest({"127.0.0.1", "8080", "/connecttest.txt"}),
            "GET /connecttest.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: vantri-diagnostics\r\n"
            "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(httpUrl({"example.com", "80", "/a"}), "http://example.com/a");
  EXPECT_EQ(httpUrl({"::1", "81", "/"}), "http://[::1]:81/");
}

TEST(HttpExchangeTest, HeadsAreParsedOrRefused) {
  // The first X-Two value has two blanks before it and one after; the parsed value must be "a b",
  // with only the inner blank left.
  auto ok = parseHttpHead("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Two:  a b \r\nX-Two: c");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->code, 200);
  EXPECT_EQ(ok->status, "200 OK");
  EXPECT_EQ(ok->proto, "HTTP/1.1");
  EXPECT_EQ(ok->headers.count("X-Two"), 2u);
  EXPECT_EQ(headerValue(*ok, "content-type"), "text/plain");
  EXPECT_EQ(ok->headers.find("X-Two")->second, "a b");

  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"not HTTP", "SSH-2.0-OpenSSH", "malformed HTTP response \"SSH-2.0-OpenSSH\""},
      {"no code", "HTTP/1.1 OK", "malformed HTTP status code \"OK\""},
      {"bad header", "HTTP/1.0 204 No Content\r\nno colon here", "malformed MIME header line: \"no colon here\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parseHttpHead(row.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), row.error);
  }
}

// Every framing, fed one byte at a time so that each boundary falls inside a read.
TEST(HttpExchangeTest, BodiesFollowTheirFraming) {
  struct Row {
    const char* name;
    HttpHead head;
    std::string bytes;
    std::size_t keep;
    std::string kept;
    // The state after the last byte fed, before the connection is said to have ended.
    bool done;
    // Differs from done for a body that runs to the end: it is never done by itself, yet ending
    // there is fine.
    bool endedOk;
  };
  // In the chunked row, sizes 5 and 3 give "hello" and ", w", eight bytes kept; the extension
  // ";x=1" and the trailer "T: v" must not reach the body. The row that keeps 4 of 10 bytes is
  // done early, and its ending counts as good.
  const Row rows[] = {
      {"length", head(200, {{"Content-Length", "5"}}), "helloEXTRA", 100, "hello", true, true},
      {"length cut short", head(200, {{"Content-Length", "9"}}), "hell", 100, "hell", false, false},
      {"length above what is kept", head(200, {{"Content-Length", "10"}}), "0123456789", 4, "0123", true, true},
      {"chunked", head(200, {{"Transfer-Encoding", "chunked"}}), "5;x=1\r\nhello\r\n3\r\n, w\r\n0\r\nT: v\r\n\r\n", 100,
       "hello, w", true, true},
      {"chunked cut short", head(200, {{"transfer-encoding", "Chunked"}}), "5\r\nhel", 100, "hel", false, false},
      {"to the end", head(200, {}), "all of it", 100, "all of it", false, true},
      {"no content", head(204, {{"Content-Length", "3"}}), "", 100, "", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto body = HttpBody::forHead(row.head, row.keep);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    for (char c : row.bytes) {
      ASSERT_TRUE(body->feed(std::string_view(&c, 1)).has_value());
      // Stops as a reader would: in "helloEXTRA" nothing after the fifth byte is fed.
      if (body->done()) break;
    }
    EXPECT_EQ(body->kept(), row.kept);
    EXPECT_EQ(body->done(), row.done);
    EXPECT_EQ(body->ended().has_value(), row.endedOk);
  }
  auto badChunk = HttpBody::forHead(head(200, {{"Transfer-Encoding", "chunked"}}), 100);
  EXPECT_FALSE(badChunk->feed("zz\r\n").has_value());
  EXPECT_FALSE(HttpBody::forHead(head(200, {{"Content-Length", "-1"}}), 100).has_value());
  EXPECT_FALSE(HttpBody::forHead(head(200, {{"Transfer-Encoding", "gzip"}}), 100).has_value());
}

TEST(HttpExchangeTest, RedirectsLeadWhereTheLocationSays) {
  // The base for relative locations: "next" replaces "page" and keeps "/dir/", while "/top"
  // replaces the whole path. Both keep port 8080.
  const HttpTarget from{"192.0.2.1", "8080", "/dir/page"};
  struct Row {
    const char* name;
    int code;
    std::string location;
    std::optional<std::string> url;  // none: not a redirect
  };
  const Row rows[] = {
      {"absolute", 302, "http://192.0.2.9/x", "http://192.0.2.9/x"},
      {"absolute with a port", 301, "http://192.0.2.9:81", "http://192.0.2.9:81/"},
      {"scheme-relative", 307, "//[2001:db8::1]:82/y", "http://[2001:db8::1]:82/y"},
      {"rooted path", 308, "/top", "http://192.0.2.1:8080/top"},
      {"relative path", 303, "next", "http://192.0.2.1:8080/dir/next"},
      {"not a redirect", 200, "/ignored", std::nullopt},
      {"redirect without a location", 302, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto next = redirectTarget(head(row.code, {{"Location", row.location}}), from);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    ASSERT_EQ(next->has_value(), row.url.has_value());
    if (row.url) {
      EXPECT_EQ(httpUrl(**next), *row.url);
    }
  }
  // A redirect to another scheme is an error, which differs from the empty optional that means no
  // redirect.
  auto tls = redirectTarget(head(302, {{"Location", "https://192.0.2.9/"}}), from);
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().message(), "unsupported protocol scheme \"https\"");
}

}  // namespace
}  // namespace diag::collectors
