// The DNS operations over a fake backend that keeps one link's static servers
// per family, records every call and fails the calls it is told to fail.
#include "service/network_interface/dns_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/format.h"

namespace wardend::network_interface {
namespace {

using namespace std::chrono_literals;

// A bad literal marks the test as failed but still returns an unset address, so it can be used
// inside initialisers.
IpAddress ip(std::string_view text) {
  auto parsed = parseAddress(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IpAddress{});
}

// Comparing texts rather than IpAddress values makes a failed check print readable addresses.
std::vector<std::string> texts(const std::vector<IpAddress>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.toString());
  return out;
}

// Stands in for a real backend by keeping static servers in two lists that tests fill and inspect
// directly. Calls are logged before the failure check, so a call told to fail still shows up in
// the log.
class FakeDnsBackend : public DnsBackend {
 public:
  std::string name() const override { return "fake"; }

  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface&, std::uint16_t family) override {
    calls.push_back(common::sprintf("static %d", family));
    if (auto failure = failureOf("static")) return common::fail(*failure);
    return family == kFamilyIPv4 ? v4 : v6;
  }
  common::Status setStaticServers(const NetworkInterface&, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    calls.push_back(common::sprintf("set %d %v", family, texts(servers)));
    // Clearing and setting use the same method but fail under separate keys, so a test can let the
    // clears pass and break only the set that follows.
    if (auto failure = failureOf(servers.empty() ? "clear" : "set")) return common::fail(*failure);
    (family == kFamilyIPv4 ? v4 : v6) = servers;
    return common::ok();
  }
  common::Status revert(const NetworkInterface&) override {
    calls.push_back("revert");
    v4.clear();
    v6.clear();
    return common::ok();
  }
  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface&) override {
    calls.push_back("effective");
    if (auto failure = failureOf("effective")) return common::fail(*failure);
    // Each family falls back on its own: static IPv4 servers hide the automatic IPv4 ones but
    // leave automatic IPv6 visible. IPv4 comes first in the result.
    std::vector<IpAddress> out = v4.empty() ? automatic_v4 : v4;
    const auto& six = v6.empty() ? automatic_v6 : v6;
    out.insert(out.end(), six.begin(), six.end());
    return out;
  }
  common::Status renewDhcpV4(const NetworkInterface&) override {
    calls.push_back("renew");
    if (auto failure = failureOf("renew")) return common::fail(*failure);
    return common::ok();
  }

  // Looks up the error text planned for an operation; no entry means it succeeds.
  std::optional<common::Error> failureOf(const std::string& op) {
    auto it = fail.find(op);
    if (it == fail.end()) return std::nullopt;
    return common::Error(it->second);
  }

  std::vector<IpAddress> v4, v6;
  // What DHCP or router advertisement would give, shown while nothing is static.
  std::vector<IpAddress> automatic_v4, automatic_v6;
  // Operation key to error text. The keys consulted are "static", "set", "clear", "effective" and
  // "renew"; revert does not look here.
  std::map<std::string, std::string> fail;
  std::vector<std::string> calls;
};

// The display name differs from the name and GUID on purpose, so a test can tell which of them
// ends up in an error text or a saved record.
NetworkInterface eth0() {
  NetworkInterface iface;
  iface.name = "eth0";
  iface.guid = "eth0";
  iface.display_name = "Office LAN";
  iface.index = 2;
  return iface;
}

// The edge cases of SetDNSServers and ClearDNSServers: the final static
// servers, the error text, and the calls made.
TEST(DnsControlTest, SetAndClearFollowTheirSteps) {
  struct Row {
    std::string name;
    std::vector<std::string> start_v4;
    std::map<std::string, std::string> fail;
    std::function<common::Status(DnsControl&, const NetworkInterface&)> action;
    std::vector<std::string> want_v4;
    std::vector<std::string> want_v6;
    std::string want_error;  // empty: success
    std::vector<std::string> want_calls;
  };
  // Builds an action that owns a copy of its server list, since the action runs long after the
  // table has been built.
  const auto set = [](std::vector<IpAddress> servers) {
    return [servers](DnsControl& dns, const NetworkInterface& iface) { return dns.SetDNSServers(iface, servers); };
  };
  const std::vector<Row> rows = {
      {"repeats dropped, IPv6 left automatic",
       {"192.0.2.53"},
       {},
       set({ip("10.0.0.53"), ip("10.0.0.53"), ip("fd00::53")}),
       {"10.0.0.53"},
       {},
       "",
       {"set 2 []", "set 23 []", "set 2 [10.0.0.53]", "set 23 []"}},
      {"order of the list is kept",
       {},
       {},
       set({ip("10.0.0.54"), ip("10.0.0.53"), ip("10.0.0.54")}),
       {"10.0.0.54", "10.0.0.53"},
       {},
       "",
       {"set 2 []", "set 23 []", "set 2 [10.0.0.54 10.0.0.53]", "set 23 []"}},
      {"IPv6 only leaves IPv4 cleared",
       {"192.0.2.53"},
       {},
       set({ip("fd00::53"), ip("::ffff:10.0.0.53")}),
       {},
       {},
       "",
       {"set 2 []", "set 23 []", "set 23 []"}},
      {"empty list touches nothing",
       {"192.0.2.53"},
       {},
       set({}),
       {"192.0.2.53"},
       {},
       "network_interface: no DNS servers provided",
       {}},
      {"invalid address touches nothing",
       {"192.0.2.53"},
       {},
       set({ip("10.0.0.53"), IpAddress{}}),
       {"192.0.2.53"},
       {},
       "network_interface: invalid DNS server: invalid IP",
       {}},
      {"failed set leaves both families cleared",
       {"192.0.2.53"},
       {{"set", "denied"}},
       set({ip("10.0.0.53")}),
       {},
       {},
       "network_interface: set IPv4 DNS: denied",
       {"set 2 []", "set 23 []", "set 2 [10.0.0.53]"}},
      {"failed first clear stops at once",
       {"192.0.2.53"},
       {{"clear", "denied"}},
       set({ip("10.0.0.53")}),
       {"192.0.2.53"},
       {},
       "network_interface: clear IPv4 DNS: denied",
       {"set 2 []"}},
      {"clear removes both families",
       {"192.0.2.53"},
       {},
       [](DnsControl& dns, const NetworkInterface& iface) { return dns.ClearDNSServers(iface); },
       {},
       {},
       "",
       {"set 2 []", "set 23 []"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh backend per row keeps one row's servers and call log out of the next.
    FakeDnsBackend backend;
    // Filled directly rather than through setStaticServers, so the starting state leaves no trace
    // in the call log.
    for (const auto& text : row.start_v4) backend.v4.push_back(ip(text));
    backend.fail = row.fail;
    DnsControl dns(backend, 0ms);
    const auto status = row.action(dns, eth0());
    if (row.want_error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not reached on
      // success.
      EXPECT_TRUE(status.has_value()) << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), row.want_error);
    }
    // The final state is checked after failures too, which pins down what a half-finished change
    // leaves behind.
    EXPECT_EQ(texts(backend.v4), row.want_v4);
    EXPECT_EQ(texts(backend.v6), row.want_v6);
    EXPECT_EQ(backend.calls, row.want_calls);
  }
}

// Without an identifier nothing is asked of the backend, and each operation
// says which one was refused.
TEST(DnsControlTest, RecordWithoutIdentifierIsRefused) {
  FakeDnsBackend backend;
  DnsControl dns(backend, 0ms);
  // A default record has an empty GUID, which is the field these operations check.
  NetworkInterface none;
  auto set = dns.SetDNSServers(none, {ip("10.0.0.53")});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "network_interface: parse adapter GUID \"\": empty adapter identifier");
  auto clear = dns.ClearDNSServers(none);
  ASSERT_FALSE(clear.has_value());
  // Set and clear share the same identifier check, so their texts match; the two source probes
  // each have their own wording.
  EXPECT_EQ(clear.error().message(), set.error().message());
  auto v4 = dns.IsDNSv4FromDHCP(none);
  ASSERT_FALSE(v4.has_value());
  EXPECT_EQ(v4.error().message(), "network_interface: adapter has no GUID, cannot probe DNS source");
  auto v6 = dns.IsDNSv6FromDHCP(none);
  ASSERT_FALSE(v6.has_value());
  EXPECT_EQ(v6.error().message(), "network_interface: adapter has no GUID, cannot probe IPv6 DNS source");
  EXPECT_TRUE(backend.calls.empty());
}

TEST(DnsControlTest, EffectiveServersAreSplitByFamilyInOrder) {
  FakeDnsBackend backend;
  // With no static servers in the fake, the effective list is the automatic one: two IPv4
  // addresses followed by one IPv6.
  backend.automatic_v4 = {ip("192.0.2.1"), ip("192.0.2.2")};
  backend.automatic_v6 = {ip("2001:db8::1")};
  DnsControl dns(backend, 0ms);
  auto effective = dns.EffectiveDNSServers(eth0());
  ASSERT_TRUE(effective.has_value()) << effective.error().message();
  EXPECT_EQ(texts(effective->v4), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(texts(effective->v6), (std::vector<std::string>{"2001:db8::1"}));
}

// Restore clears, renews (ignoring its failure) and polls until servers show
// up, and succeeds even when none ever do.
TEST(DnsControlTest, RestoreClearsRenewsAndWaitsBriefly) {
  FakeDnsBackend backend;
  backend.v4 = {ip("10.0.0.53")};
  backend.fail = {{"renew", "not supported on this system"}};
  // With a zero wait the loop reads once, finds nothing and stops, so the test does not sleep.
  DnsControl dns(backend, 0ms);
  auto restored = dns.RestoreDNSServers(eth0());
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  // The one "effective" entry is that single read. The log also shows that the renewal ran after
  // both clears and that its failure did not end the restore.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"set 2 []", "set 23 []", "renew", "effective"}));

  // Unlike the renewal, a failed clear does end the restore: neither the IPv6 clear nor the
  // renewal is tried.
  FakeDnsBackend failing;
  failing.fail = {{"clear", "denied"}};
  DnsControl broken(failing, 0ms);
  auto refused = broken.RestoreDNSServers(eth0());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "network_interface: clear IPv4 DNS: denied");
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"set 2 []"}));
}

TEST(DnsControlTest, RestoreStopsPollingOnceServersAppear) {
  FakeDnsBackend backend;
  // An IPv6 server alone is enough to end the wait.
  backend.automatic_v6 = {ip("2001:db8::1")};
  // The wait is long so that stopping early is due to the servers found and not to the deadline.
  DnsControl dns(backend, 10s);
  auto restored = dns.RestoreDNSServers(eth0());
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "effective"), 1);
}

TEST(DnsControlTest, CaptureOfAutomaticAdapterHasNoServers) {
  FakeDnsBackend backend;
  backend.automatic_v4 = {ip("192.0.2.1")};
  DnsControl dns(backend, 0ms);
  // Taken before the capture so that captured_at can be checked without knowing its exact value.
  const auto before = std::chrono::system_clock::now();
  auto captured = dns.CapturePreviousDNSSettings(eth0());
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  EXPECT_EQ(captured->v4_source, "dhcp");
  EXPECT_EQ(captured->v6_source, "dhcp");
  EXPECT_TRUE(captured->v4_servers.empty());
  EXPECT_TRUE(captured->v6_servers.empty());
  // The saved id is the display name, while the GUID is kept separately.
  EXPECT_EQ(captured->interface_id, "Office LAN");
  EXPECT_EQ(captured->guid, "eth0");
  EXPECT_GE(captured->captured_at, before);
  // An automatic server is available in the fake, yet capture must not read it, or it could be
  // saved as if it were static.
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "effective"), 0);

  auto json = encodePreviousDNSSettings(*captured);
  ASSERT_TRUE(json.has_value());
  for (const char* key : {"\"v4Source\": \"dhcp\"", "\"v6Source\": \"dhcp\"", "\"interfaceId\": \"Office LAN\"",
                          "\"guid\": \"eth0\"", "\"capturedAt\": "}) {
    EXPECT_NE(json->find(key), std::string::npos) << key;
  }
  // Empty server lists are left out of the JSON altogether; neither list's key appears.
  EXPECT_EQ(json->find("Servers"), std::string::npos);
}

// Captured static IPv4 servers come back in order when applied to a link
// that has since been changed; static IPv6 is recorded but not applied.
TEST(DnsControlTest, CapturedStaticServersApplyInOrder) {
  FakeDnsBackend backend;
  backend.v4 = {ip("192.168.1.10"), ip("192.168.1.11")};
  // A static IPv6 server makes the capture record something that the later apply must leave out.
  backend.v6 = {ip("2001:db8::53")};
  DnsControl dns(backend, 0ms);
  auto captured = dns.CapturePreviousDNSSettings(eth0());
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  EXPECT_EQ(captured->v4_source, "static");
  EXPECT_EQ(captured->v6_source, "static");
  EXPECT_EQ(captured->v4_servers, (std::vector<std::string>{"192.168.1.10", "192.168.1.11"}));
  EXPECT_EQ(captured->v6_servers, (std::vector<std::string>{"2001:db8::53"}));

  // Moves the link away from the captured state, so the check below cannot pass just because
  // nothing changed.
  ASSERT_TRUE(dns.SetDNSServers(eth0(), {ip("10.0.0.53")}).has_value());
  ASSERT_TRUE(dns.ApplyPreviousDNSSettings(eth0(), &*captured).has_value());
  EXPECT_EQ(texts(backend.v4), (std::vector<std::string>{"192.168.1.10", "192.168.1.11"}));
  // The IPv6 server was already cleared by the set above, and applying the saved settings does not
  // bring it back.
  EXPECT_TRUE(backend.v6.empty());
}

TEST(DnsControlTest, CaptureReportsWhichStepFailed) {
  struct Row {
    std::string name;
    std::string fail_op;
    std::string want;
  };
  // The "static" failure hits both source probes, but IPv4 is probed first, so its text is the one
  // reported.
  const std::vector<Row> rows = {
      {"source", "static", "network_interface: determine IPv4 DNS source on \"Office LAN\": bus gone"},
      {"effective", "effective", "network_interface: read effective DNS on \"Office LAN\": bus gone"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDnsBackend backend;
    // Without a static server both families would count as automatic, and capture would return
    // before the effective read that the second row breaks.
    backend.v4 = {ip("192.168.1.10")};
    backend.fail = {{row.fail_op, "bus gone"}};
    DnsControl dns(backend, 0ms);
    auto captured = dns.CapturePreviousDNSSettings(eth0());
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error().message(), row.want);
  }
}

TEST(DnsControlTest, ApplyChoosesItsPathBySource) {
  struct Row {
    std::string name;
    PreviousDNSSettings settings;
    std::vector<std::string> want_v4;
    std::string want_error;
    bool want_untouched;
  };
  // Each record also carries a static IPv6 source and server, so the rows show that these do not
  // influence the path or the result.
  const auto settings = [](std::string source, std::vector<std::string> servers) {
    PreviousDNSSettings s;
    s.v4_source = std::move(source);
    s.v6_source = "static";
    s.v4_servers = std::move(servers);
    s.v6_servers = {"2001:db8::53"};
    return s;
  };
  const std::vector<Row> rows = {
      {"dhcp restores", settings("dhcp", {"192.0.2.99"}), {}, "", false},
      {"static without servers clears", settings("static", {}), {}, "", false},
      {"static with servers sets them",
       settings("static", {"192.0.2.7", "192.0.2.8"}),
       {"192.0.2.7", "192.0.2.8"},
       "",
       false},
      {"unknown source changes nothing",
       settings("manual", {"192.0.2.7"}),
       {"10.0.0.53"},
       "network_interface: unknown DNS source \"manual\"",
       true},
      {"source is case-sensitive",
       settings("Static", {"192.0.2.7"}),
       {"10.0.0.53"},
       "network_interface: unknown DNS source \"Static\"",
       true},
      {"bad saved address changes nothing",
       settings("static", {"192.0.2.7", "192.0.2"}),
       {"10.0.0.53"},
       "network_interface: parse saved DNS address \"192.0.2\": ParseAddr(\"192.0.2\"): unable to parse IP",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDnsBackend backend;
    // Appears in no saved record, so finding it afterwards means the row really left the link
    // alone.
    backend.v4 = {ip("10.0.0.53")};
    // The zero wait matters for the "dhcp" row, which goes through the restore and its polling
    // loop.
    DnsControl dns(backend, 0ms);
    auto applied = dns.ApplyPreviousDNSSettings(eth0(), &row.settings);
    if (row.want_error.empty()) {
      EXPECT_TRUE(applied.has_value()) << applied.error().message();
    } else {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().message(), row.want_error);
    }
    EXPECT_EQ(texts(backend.v4), row.want_v4);
    EXPECT_TRUE(backend.v6.empty());
    // An empty log is stricter than unchanged servers: it also rules out a clear followed by
    // setting the same address again.
    EXPECT_EQ(backend.calls.empty(), row.want_untouched);
  }
  FakeDnsBackend backend;
  DnsControl dns(backend, 0ms);
  // Handled outside the table because rows hold their settings by value and cannot express null.
  auto none = dns.ApplyPreviousDNSSettings(eth0(), nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "network_interface: cannot apply nil PreviousDNSSettings");
}

}  // namespace
}  // namespace wardend::network_interface
