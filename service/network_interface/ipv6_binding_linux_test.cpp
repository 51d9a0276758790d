// The IPv6 block against the real kernel: a namespace of the test's own
// whose link d0 (a veth) has a static IPv6 address and a route to a peer
// namespace that listens. Needs root; nothing leaves the two namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/unique_fd_linux.h"
#include "service/network_interface/ipv6_binding.h"
#include "test_support/command_output.h"
#include "test_support/netns_scope.h"

namespace wardend::network_interface {
namespace {

using test_support::commandOutput;
using test_support::NetnsScope;

constexpr int kPort = 8080;
constexpr const char* kGlobalPeer = "2001:db8:1::5";  // beyond the route
constexpr const char* kOnLinkPeer = "2001:db8::1";
constexpr const char* kLinkLocalPeer = "fe80::1";

// errno of a TCP connect to the address (0: connected). The send time-out
// bounds a connect nobody answers; it then fails with EINPROGRESS.
int tcpConnect(const std::string& address, const std::string& scope = "") {
  const common::UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  const timeval limit{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in6 peer{};
  peer.sin6_family = AF_INET6;
  peer.sin6_port = htons(kPort);
  inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
  if (!scope.empty()) peer.sin6_scope_id = if_nametoindex(scope.c_str());
  return connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
}

// errno of one UDP datagram to the address (0: sent).
int udpSend(const std::string& address, const std::string& scope = "") {
  const common::UniqueFd fd(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  sockaddr_in6 peer{};
  peer.sin6_family = AF_INET6;
  peer.sin6_port = htons(kPort);
  inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
  if (!scope.empty()) peer.sin6_scope_id = if_nametoindex(scope.c_str());
  return sendto(fd.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 1 ? 0 : errno;
}

// The errors that come back at once: a reset, or the ICMPv6 "administratively
// prohibited" that the socket reports as a permission error.
bool refusedAtOnce(int error) {
  return error == ECONNREFUSED || error == EACCES || error == EPERM || error == ENETUNREACH || error == EHOSTUNREACH;
}

class IPv6BlockNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: makes its own network namespaces";
    netns_ = std::make_unique<NetnsScope>("hx-ip6");
    ASSERT_TRUE(netns_->ready());
    peer_ = netns_->name() + "-peer";
    ASSERT_EQ(std::system(("ip netns add " + peer_).c_str()), 0);
    if (!netns_->ip("link add d0 type veth peer name p0 netns " + peer_)) {
      GTEST_SKIP() << "this kernel makes no veth links";
    }
    // Link-local addresses of our own, without duplicate detection, so the
    // test need not wait for the kernel's.
    // The reset that refuses a connect comes back to the socket by loopback.
    ip("link set lo up");
    ip("link set d0 addrgenmode none");
    ip("link set d0 up");
    ip("addr add fe80::10/64 dev d0 nodad");
    ip("addr add 2001:db8::10/64 dev d0 nodad");
    ip("-6 route add 2001:db8:1::/48 via 2001:db8::1 dev d0");
    inPeer("link set lo up");
    inPeer("link set p0 addrgenmode none");
    inPeer("link set p0 up");
    inPeer("addr add fe80::1/64 dev p0 nodad");
    inPeer("addr add 2001:db8::1/64 dev p0 nodad");
    inPeer("addr add 2001:db8:1::5/128 dev lo");
    listen();
  }
  void TearDown() override {
    listener_.reset();
    netns_.reset();
    if (!peer_.empty()) (void)std::system(("ip netns del " + peer_ + " 2>/dev/null").c_str());
  }

  void ip(const std::string& args) { ASSERT_TRUE(netns_->ip(args)) << args; }
  void inPeer(const std::string& args) {
    const std::string command = "ip -n " + peer_ + " " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // A TCP listener in the peer namespace, made by a thread that enters it;
  // the kernel completes the handshakes without an accept.
  void listen() {
    std::thread([this] {
      const common::UniqueFd ns(open(("/run/netns/" + peer_).c_str(), O_RDONLY | O_CLOEXEC));
      if (ns.get() < 0 || setns(ns.get(), CLONE_NEWNET) != 0) return;
      common::UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(kPort);
      if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || ::listen(fd.get(), 64) != 0) {
        return;
      }
      listener_ = std::make_unique<common::UniqueFd>(std::move(fd));
    }).join();
    ASSERT_NE(listener_, nullptr);
  }
  // What the link has: its IPv6 addresses and the namespace's IPv6 routes.
  std::string configuration() {
    return commandOutput(netns_->ipCommand("-6 addr show dev d0")) + commandOutput(netns_->ipCommand("-6 route show"));
  }
  std::string sysctl(const std::string& key) {
    std::ifstream in("/proc/sys/net/ipv6/conf/" + key);
    std::string value;
    std::getline(in, value);
    return value;
  }
  std::string ourTables() { return commandOutput("ip netns exec " + netns_->name() + " nft list tables"); }

  std::unique_ptr<NetnsScope> netns_;
  std::string peer_;
  std::unique_ptr<common::UniqueFd> listener_;
  std::unique_ptr<OsIPv6> os_ = makeSystemIPv6();
};

TEST_F(IPv6BlockNetnsTest, BlockRefusesIPv6AtOnceKeepsLinkScopeAndTheLinksConfiguration) {
  NetworkInterface d0;
  d0.name = "d0";
  d0.display_name = "d0";
  ASSERT_EQ(tcpConnect(kGlobalPeer), 0);
  const std::string before = configuration();
  ASSERT_NE(before.find("2001:db8::10/64"), std::string::npos) << before;
  ASSERT_NE(before.find("2001:db8:1::/48 via 2001:db8::1 dev d0"), std::string::npos) << before;
  auto bound = IsIPv6Bound(*os_, d0);
  ASSERT_TRUE(bound.has_value()) << bound.error().message();
  EXPECT_TRUE(*bound);

  ASSERT_TRUE(DisableIPv6Binding(*os_, d0).has_value());
  EXPECT_EQ(os_->blockedLinks().value(), std::vector<std::string>{"d0"});
  EXPECT_FALSE(IsIPv6Bound(*os_, d0).value());
  struct Row {
    const char* name;
    int error;
  };
  const Row refused[] = {
      {"TCP beyond the router", tcpConnect(kGlobalPeer)},
      {"TCP to a global address on the link", tcpConnect(kOnLinkPeer)},
      {"UDP beyond the router", udpSend(kGlobalPeer)},
      {"UDP to site-scope multicast", udpSend("ff05::1:3", "d0")},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(refusedAtOnce(row.error)) << "errno " << row.error << ": " << common::errnoText(row.error);
  }
  EXPECT_EQ(tcpConnect(kLinkLocalPeer, "d0"), 0) << "link-local traffic goes on";
  EXPECT_EQ(udpSend("ff02::1", "d0"), 0) << "and link-scope multicast";
  EXPECT_EQ(udpSend("ff12::1234", "d0"), 0) << "whatever its flags";
  EXPECT_EQ(configuration(), before);
  EXPECT_EQ(sysctl("d0/disable_ipv6"), "0");

  ASSERT_TRUE(EnableIPv6Binding(*os_, d0).has_value());
  EXPECT_EQ(tcpConnect(kGlobalPeer), 0);
  EXPECT_EQ(udpSend(kGlobalPeer), 0);
  EXPECT_TRUE(IsIPv6Bound(*os_, d0).value());
  EXPECT_EQ(ourTables(), "") << "the last link taken out removes the table";
  EXPECT_EQ(configuration(), before);
}

// The block is the kernel's, not the process's: another instance (a later
// run) reads what an earlier one left, and taking one link out keeps the
// others blocked.
TEST_F(IPv6BlockNetnsTest, BlockOutlivesItsWriterAndCoversEachLinkApart) {
  ASSERT_TRUE(makeSystemIPv6()->setBlockedLinks({"gone0", "d0"}).has_value());
  auto left = os_->blockedLinks();
  ASSERT_TRUE(left.has_value()) << left.error().message();
  std::sort(left->begin(), left->end());
  EXPECT_EQ(*left, (std::vector<std::string>{"d0", "gone0"}));
  EXPECT_TRUE(refusedAtOnce(tcpConnect(kGlobalPeer)));

  NetworkInterface d0;
  d0.name = "d0";
  ASSERT_TRUE(EnableIPv6Binding(*os_, d0).has_value());
  EXPECT_EQ(os_->blockedLinks().value(), std::vector<std::string>{"gone0"});
  EXPECT_EQ(tcpConnect(kGlobalPeer), 0);
  EXPECT_NE(ourTables().find("wardend_ipv6_block"), std::string::npos);
  ASSERT_TRUE(os_->setBlockedLinks({}).has_value());
  ASSERT_TRUE(os_->setBlockedLinks({}).has_value()) << "removing a block that is gone succeeds";
  EXPECT_EQ(ourTables(), "");
}

TEST_F(IPv6BlockNetnsTest, AdministratorsOwnOffReadsAsUnboundAndOnlyTheOldSwitchIsCleared) {
  NetworkInterface d0;
  d0.name = "d0";
  std::ofstream("/proc/sys/net/ipv6/conf/d0/disable_ipv6") << "1\n";
  EXPECT_FALSE(os_->kernelIPv6On("d0").value());
  EXPECT_FALSE(IsIPv6Bound(*os_, d0).value());
  ASSERT_TRUE(os_->clearKernelIPv6Off("d0").has_value());
  EXPECT_EQ(sysctl("d0/disable_ipv6"), "0");
  EXPECT_TRUE(IsIPv6Bound(*os_, d0).value());

  auto missing = os_->kernelIPv6On("nosuch0");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(common::isNotFound(missing.error())) << missing.error().message();
  NetworkInterface gone;
  gone.name = "nosuch0";
  auto state = IsIPv6Bound(*os_, gone);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().message().rfind("network_interface: read IPv6 state of \"nosuch0\": ", 0), 0u)
      << state.error().message();
}

}  // namespace
}  // namespace wardend::network_interface
