/*
 * Checks inspectNebulaLogLine against a table of single log lines, each with the one event it must
 * give. Many rows come in near pairs that differ in one detail, such as stage 2 and stage 20, to
 * pin where a pattern stops matching. The function keeps nothing between lines that could change a
 * result, so the order of the rows does not matter.
 */
#include "service/core/nebula_log_inspector.h"

#include <gtest/gtest.h>

#include <string>

namespace wardend::core {
namespace {

using Kind = NebulaLogEventKind;

TEST(NebulaLogInspectorTest, ClassifiesEachLineIntoAtMostOneEvent) {
  struct Row {
    const char* name;
    std::string line;
    // An empty initializer stands for kNone with an empty value, the result for every line that is
    // ignored.
    NebulaLogEvent want;
  };
  // Some rows hold two message texts to fix the order of the tests: interface active beats
  // handshake sent even though only a peer address is there, so the result is empty. The tab row
  // and the row with bytes outside UTF-8 use ordinary literals, because a raw string would keep
  // "\t" and "\xff" as written. In the latter the value must hold both odd bytes and end at the
  // blank.
  const Row rows[] = {
      {"interface active with address",
       R"(time="2026-12-15T06:00:00Z" level=info msg="Nebula interface is active" build=1.6.1 interface=halcyra0 network=10.42.0.17/16 udpAddr="[::]:4242")",
       {Kind::kInterfaceActive, "10.42.0.17/16"}},
      {"first address with a prefix wins, plain addresses skipped",
       R"(msg="Nebula interface is active" udpAddr=203.0.113.10:4242 network=10.42.0.17/16 other=10.1.0.1/8)",
       {Kind::kInterfaceActive, "10.42.0.17/16"}},
      {"one-digit prefix",
       R"(msg="Nebula interface is active" network=10.0.0.5/8)",
       {Kind::kInterfaceActive, "10.0.0.5/8"}},
      {"interface active without address", R"(msg="Nebula interface is active" interface=halcyra0)", {}},
      {"three-digit prefix is no address", R"(msg="Nebula interface is active" network=10.42.0.17/160)", {}},
      {"address glued to a word is no address", R"(msg="Nebula interface is active" network=x10.42.0.17/16)", {}},
      {"interface active decides even with a handshake text on the line",
       R"(msg="Nebula interface is active" msg="Handshake message sent" vpnIp=10.42.0.1)",
       {}},
      {"handshake received stage 2",
       R"(level=info msg="Handshake message received" certName=lighthouse handshake="map[stage:2 style:ix_psk0]" udpAddr="203.0.113.10:4242" vpnIp=10.42.0.1)",
       {Kind::kHandshakeReceived, "10.42.0.1"}},
      {"handshake received stage 1 is ignored",
       R"(msg="Handshake message received" handshake="map[stage:1 style:ix_psk0]" vpnIp=10.42.0.1)",
       {}},
      {"stage 2 needs the trailing blank",
       R"(msg="Handshake message received" handshake="map[stage:2]" vpnIp=10.42.0.1)",
       {}},
      {"stage 20 is not stage 2",
       R"(msg="Handshake message received" handshake="map[stage:20 style:ix_psk0]" vpnIp=10.42.0.1)",
       {}},
      {"received stage 2 without peer",
       R"(msg="Handshake message received" handshake="map[stage:2 style:ix_psk0]")",
       {}},
      {"received stage 1 does not fall through to sent",
       R"(msg="Handshake message received" msg="Handshake message sent" handshake="map[stage:1 x]" vpnIp=10.42.0.1)",
       {}},
      {"handshake sent",
       R"(level=info msg="Handshake message sent" handshake="map[stage:1 style:ix_psk0]" udpAddrs="[203.0.113.10:4242]" vpnIp=10.42.0.1)",
       {Kind::kHandshakeSent, "10.42.0.1"}},
      {"peer at the end of the line",
       R"(msg="Handshake message sent" vpnIp=10.42.0.9)",
       {Kind::kHandshakeSent, "10.42.0.9"}},
      {"peer ends at a tab",
       "msg=\"Handshake message sent\" vpnIp=10.42.0.9\tx=1",
       {Kind::kHandshakeSent, "10.42.0.9"}},
      {"first vpnIp counts",
       R"(msg="Handshake message sent" vpnIp=10.42.0.1 vpnIp=10.42.0.2)",
       {Kind::kHandshakeSent, "10.42.0.1"}},
      {"empty peer", R"(msg="Handshake message sent" vpnIp= udpAddr=203.0.113.10:4242)", {}},
      {"peer with bytes that are not UTF-8",
       "msg=\"Handshake message sent\" vpnIp=10.42.\xff\xfe x",
       {Kind::kHandshakeSent, "10.42.\xff\xfe"}},
      {"handshake timed out",
       R"(level=info msg="Handshake timed out" durationNs=10000000000 vpnIp=10.42.0.5)",
       {Kind::kHandshakeTimedOut, "10.42.0.5"}},
      {"timed out without peer", R"(msg="Handshake timed out" durationNs=10000000000)", {}},
      {"unrelated line",
       R"(level=info msg="Firewall started" firewallHash=abc vpnIp=10.42.0.1 network=10.42.0.17/16)",
       {}},
      {"message text must match exactly", R"(msg="Handshake message Sent" vpnIp=10.42.0.1)", {}},
      {"empty line", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NebulaLogEvent got = inspectNebulaLogLine(row.line);
    // Cast to int so that a mismatch is printed as two plain numbers.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(row.want.kind));
    // Compared for ignored lines too, so an address left behind in a kNone event fails the row.
    EXPECT_EQ(got.value, row.want.value);
  }
}

}  // namespace
}  // namespace wardend::core
