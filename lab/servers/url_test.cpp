#include "lab/servers/url.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(Url, OnlyTheLoopbackCallbackIsARedirectAddress) {
  struct Row {
    std::string uri;
    bool accepted;
  };
  const Row rows[] = {
      {"http://127.0.0.1:41415/callback", true},
      {"http://127.0.0.1:1/callback", true},
      {"http://127.0.0.1:65535/callback", true},
      {"http://127.0.0.1:65536/callback", false},
      {"http://127.0.0.1:0/callback", false},
      {"http://127.0.0.1:041415/callback", false},
      {"http://127.0.0.1/callback", false},
      {"https://127.0.0.1:41415/callback", false},
      {"http://localhost:41415/callback", false},
      {"http://127.0.0.2:41415/callback", false},
      {"http://127.0.0.1:41415/callback?x=1", false},
      {"http://127.0.0.1:41415/other", false},
      {"http://127.0.0.1:41415@evil.example/callback", false},
      {"http://127.0.0.1:41415/callback/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(isLoopbackCallback(row.uri), row.accepted);
  }
}

TEST(Url, SplitsAbsoluteHttpUrls) {
  struct Row {
    std::string text, scheme, host;
    int port;
    std::string target;
  };
  const Row rows[] = {
      {"https://198.51.100.81/authorize?a=1#frag", "https", "198.51.100.81", 443, "/authorize?a=1"},
      {"http://127.0.0.1:41415/callback?code=x", "http", "127.0.0.1", 41415, "/callback?code=x"},
      {"https://host", "https", "host", 443, "/"},
      {"http://host?q", "http", "host", 80, "/?q"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto url = parseUrl(row.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, row.scheme);
    EXPECT_EQ(url->host, row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->target, row.target);
  }
  for (const char* bad : {"ftp://host/", "//host/", "/path", "https://:443/", "https://user@host/",
                          "https://host:99999/", "https://[::1]/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUrl(bad));
  }
}

TEST(Url, QueryValuesArePercentEncoded) {
  EXPECT_EQ(encodeQueryValue("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
}

}  // namespace
}  // namespace lab
