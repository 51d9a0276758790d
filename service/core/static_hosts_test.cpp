/*
 * Table-driven tests of the endpoint parser and of the address splitter beneath it. One table
 * lists configurations that must give hosts, one those that must fail with a logged error, and the
 * last feeds single addresses straight to splitHostPort. Each row is run under SCOPED_TRACE, so a
 * failure names the row it came from.
 */
#include "service/core/static_hosts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

TEST(StaticHostsTest, HostsOfEveryEndpoint) {
  struct Row {
    const char* name;
    const char* yaml;
    std::vector<std::string> want;
  };
  // The "null endpoints" row spells null both as a blank value and as "~"; both addresses are
  // skipped and the third still yields "lh". In the IPv6 row the brackets are gone from the
  // expected host.
  const Row rows[] = {
      {"empty config", "", {}},
      {"no static_host_map", "tun:\n  dev: halcyra0\n", {}},
      {"one overlay address, two endpoints",
       "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242', 'lh.example.test:4242']\n",
       {"203.0.113.10", "lh.example.test"}},
      {"two overlay addresses",
       "static_host_map:\n  \"10.42.0.1\":\n    - 203.0.113.10:4242\n  \"10.42.0.2\":\n    - \"[2001:db8::1]:4242\"\n",
       {"203.0.113.10", "2001:db8::1"}},
      {"null map", "static_host_map:\n", {}},
      {"null endpoints", "static_host_map:\n  '10.42.0.1':\n  '10.42.0.2': ~\n  '10.42.0.3': ['lh:4242']\n", {"lh"}},
      {"empty endpoint list", "static_host_map:\n  '10.42.0.1': []\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto hosts = parseStaticHostsAsStrings(row.yaml);
    ASSERT_TRUE(hosts.has_value()) << hosts.error().message();
    std::vector<std::string> got = *hosts;
    std::vector<std::string> want = row.want;
    // Sorting both sides leaves the order out of the comparison but still counts duplicates.
    std::ranges::sort(got);
    std::ranges::sort(want);
    EXPECT_EQ(got, want);
  }
}

TEST(StaticHostsTest, FailuresAreLoggedWithTheirTexts) {
  // Captures the log so that each error can be checked twice, as the returned value and as an
  // ERROR line.
  testing::LogScope logs;
  struct Row {
    const char* name;
    const char* yaml;
    // Only the start is compared, because the text after "yaml: line" in the unclosed document
    // comes from the YAML reader.
    const char* want_prefix;
  };
  const Row rows[] = {
      {"endpoint without port", "static_host_map:\n  '10.42.0.1': ['203.0.113.10']\n",
       "failed to split host 203.0.113.10 into IP and port: address 203.0.113.10: missing port in address"},
      {"too many colons", "static_host_map:\n  '10.42.0.1': ['2001:db8::1:4242']\n",
       "failed to split host 2001:db8::1:4242 into IP and port: address 2001:db8::1:4242: too many colons in address"},
      {"not yaml", "static_host_map: [unclosed\n", "failed to parse ConfigYAML: yaml: line"},
      {"lone endpoint instead of a list", "static_host_map:\n  '10.42.0.1': 203.0.113.10:4242\n",
       "failed to parse ConfigYAML: yaml: line 2: endpoints of 10.42.0.1 are a scalar, not a list"},
      {"quoted empty text", "static_host_map:\n  '10.42.0.1': ''\n",
       "failed to parse ConfigYAML: yaml: line 2: endpoints of 10.42.0.1 are a scalar, not a list"},
      {"number", "static_host_map:\n  '10.42.0.1': ['lh:4242']\n  '10.42.0.2': 4242\n",
       "failed to parse ConfigYAML: yaml: line 3: endpoints of 10.42.0.2 are a scalar, not a list"},
      {"mapping instead of a list", "static_host_map:\n  '10.42.0.1':\n    host: lh:4242\n",
       "failed to parse ConfigYAML: yaml: line 3: endpoints of 10.42.0.1 are a mapping, not a list"},
      {"list inside the list", "static_host_map:\n  '10.42.0.1': [['lh:4242']]\n",
       "failed to parse ConfigYAML: yaml: line 2: endpoint of 10.42.0.1 is a sequence, not a text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto hosts = parseStaticHostsAsStrings(row.yaml);
    ASSERT_FALSE(hosts.has_value());
    EXPECT_TRUE(hosts.error().message().starts_with(row.want_prefix)) << hosts.error().message();
    // The logged message must begin with the same text as the returned one.
    EXPECT_TRUE(logs.capture().contains(std::string("ERROR ") + row.want_prefix));
  }
}

// Shows that an empty host or an empty port is accepted, while a missing colon or an unmatched
// bracket is not.
TEST(StaticHostsTest, SplitHostPortForms) {
  struct Row {
    const char* in;
    const char* host;
    const char* port;
    // Null means the split must succeed; otherwise host and port are null and are not looked at.
    const char* error;
  };
  // "[2001:db8::1:4242" does contain a last colon, so it gets as far as the search for the closing
  // bracket. "a]b:1" does not start with a bracket, so the stray one is caught by the later check.
  const Row rows[] = {
      {"203.0.113.10:4242", "203.0.113.10", "4242", nullptr},
      {"[2001:db8::1]:4242", "2001:db8::1", "4242", nullptr},
      {":4242", "", "4242", nullptr},
      {"host:", "host", "", nullptr},
      {"[2001:db8::1]", nullptr, nullptr, "address [2001:db8::1]: missing port in address"},
      {"[2001:db8::1:4242", nullptr, nullptr, "address [2001:db8::1:4242: missing ']' in address"},
      {"a]b:1", nullptr, nullptr, "address a]b:1: unexpected ']' in address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    auto split = splitHostPort(row.in);
    if (row.error) {
      ASSERT_FALSE(split.has_value());
      // The messages are compared in full here, including the address they quote.
      EXPECT_EQ(split.error().message(), row.error);
    } else {
      ASSERT_TRUE(split.has_value()) << split.error().message();
      EXPECT_EQ(split->host, row.host);
      EXPECT_EQ(split->port, row.port);
    }
  }
}

}  // namespace
}  // namespace wardend::core
