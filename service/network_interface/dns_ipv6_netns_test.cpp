// DNS control with the resolv.conf backend against the real kernel, each test
// inside a network namespace of its own with a dummy link on documentation
// addresses and a resolv.conf of its own. Needs root; nothing leaves the
// namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/os_seam.h"
#include "test_support/command_output.h"
#include "test_support/file_contents.h"
#include "test_support/netns_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::network_interface {
namespace {

using test_support::commandOutput;
using test_support::NetnsScope;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::readFile;

constexpr const char* kOriginal = "search lab.example\nnameserver 192.0.2.1\nnameserver 2001:db8::1\noptions ndots:2\n";

// A namespace with the dummy link d0 (192.0.2.10/24, static), and a
// resolv.conf of the test's own chosen through the environment.
class DnsNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: makes its own network namespace";
    netns_ = std::make_unique<NetnsScope>("hx-dns");
    ASSERT_TRUE(netns_->ready()) << "could not make and enter namespace " << netns_->name();
    resolv_ = dir_ / "resolv.conf";
    std::ofstream(resolv_, std::ios::binary) << kOriginal;
    fs::create_directories(dir_ / "networkd");

    const std::string base = "ip -n " + netns_->name() + " link add d0 type ";
    if (std::system((base + "dummy 2>/dev/null").c_str()) != 0) ip("link add d0 type ifb");
    ip("link set d0 addrgenmode none");
    ip("link set d0 up");
    ip("addr add 192.0.2.10/24 dev d0");
    d0_ = record("d0");
    ASSERT_EQ(d0_.name, "d0");
  }
  void TearDown() override { netns_.reset(); }

  void ip(const std::string& args) {
    const std::string command = "ip -n " + netns_->name() + " " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string sysctl(const std::string& key) {
    std::string out = commandOutput("ip netns exec " + netns_->name() + " sysctl -n " + key);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The link's record as the layer enumerates it in this namespace.
  NetworkInterface record(const std::string& name) {
    auto os = makeSystemNetwork();
    EXPECT_TRUE(os.has_value()) << os.error().message();
    if (!os) return {};
    auto list = Enumerate(**os);
    EXPECT_TRUE(list.has_value()) << list.error().message();
    if (!list) return {};
    for (const auto& iface : *list) {
      if (iface.name == name) return iface;
    }
    ADD_FAILURE() << "no record for " << name;
    return {};
  }
  RenewOptions noNetworkd() const {
    RenewOptions options;
    options.networkd_state_dir = (dir_ / "networkd").string();
    return options;
  }

  std::unique_ptr<NetnsScope> netns_;
  test_support::TempDir scratch_{"hx-dns-netns"};
  const fs::path dir_ = scratch_.path();
  fs::path resolv_;
  NetworkInterface d0_;
};

// The service's takeover and restore on resolv.conf, chosen as the service
// chooses its backend.
TEST_F(DnsNetnsTest, TakeoverAndRestoreThroughTheEnvironmentsResolvConf) {
  setenv("VANTRI_DNS_BACKEND", "resolvconf", 1);
  setenv("VANTRI_RESOLV_CONF", resolv_.c_str(), 1);
  auto chosen = makeDnsBackend();
  unsetenv("VANTRI_DNS_BACKEND");
  unsetenv("VANTRI_RESOLV_CONF");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  ASSERT_EQ(chosen->backend->name(), "resolvconf");
  DnsControl dns(*chosen->backend, 0ms);

  auto before = dns.CapturePreviousDNSSettings(d0_);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  EXPECT_EQ(before->v4_source, "dhcp");
  EXPECT_EQ(before->v6_source, "dhcp");
  EXPECT_EQ(before->guid, "d0");

  auto set = dns.SetDNSServers(
      d0_, {parseAddress("10.0.0.53").value(), parseAddress("10.0.0.53").value(), parseAddress("fd00::53").value()});
  ASSERT_TRUE(set.has_value()) << set.error().message();
  const std::string taken = readFile(resolv_);
  EXPECT_NE(taken.find("search lab.example\nnameserver 10.0.0.53\noptions ndots:2\n"), std::string::npos) << taken;
  EXPECT_EQ(taken.find("192.0.2.1"), std::string::npos);
  EXPECT_EQ(taken.find("2001:db8::1"), std::string::npos);
  EXPECT_EQ(readFile(resolv_.string() + kResolvConfOriginalSuffix), kOriginal);
  EXPECT_FALSE(dns.IsDNSv4FromDHCP(d0_).value());
  EXPECT_TRUE(dns.IsDNSv6FromDHCP(d0_).value());
  auto effective = dns.EffectiveDNSServers(d0_);
  ASSERT_TRUE(effective.has_value());
  ASSERT_EQ(effective->v4.size(), 1u);
  EXPECT_EQ(effective->v4[0].toString(), "10.0.0.53");
  EXPECT_TRUE(effective->v6.empty());

  auto restored = dns.ApplyPreviousDNSSettings(d0_, &*before);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(readFile(resolv_), kOriginal);
  EXPECT_FALSE(fs::exists(resolv_.string() + kResolvConfOriginalSuffix));
  EXPECT_TRUE(dns.IsDNSv4FromDHCP(d0_).value());
}

// A link with only static addresses has no lease: renewal succeeds at once.
// A leased (finite lifetime) address needs a DHCP client this service cannot
// drive when networkd does not manage the link.
TEST_F(DnsNetnsTest, RenewalLooksForALeasedAddress) {
  auto backend = makeResolvConfBackend(resolv_, noNetworkd());
  DnsControl dns(*backend, 0ms);
  auto renewed = dns.RenewDHCPv4(d0_);
  EXPECT_TRUE(renewed.has_value()) << renewed.error().message();

  ip("addr add 198.51.100.10/24 dev d0 valid_lft 3600 preferred_lft 3600");
  auto leased = dns.RenewDHCPv4(d0_);
  ASSERT_FALSE(leased.has_value());
  EXPECT_EQ(leased.error().kind(), common::ErrorKind::kUnsupported);
  EXPECT_EQ(leased.error().message(),
            "network_interface: renew DHCP lease on \"d0\": not supported on this system (the link's DHCP client is "
            "not systemd-networkd)");
  // Restore does not depend on it.
  ASSERT_TRUE(dns.SetDNSServers(d0_, {parseAddress("10.0.0.53").value()}).has_value());
  EXPECT_TRUE(dns.RestoreDNSServers(d0_).has_value());
  EXPECT_EQ(readFile(resolv_), kOriginal);
}

// A container's resolv.conf is a bind-mounted file, which no rename may
// replace: the takeover and the revert then write it where it stands. Each
// step runs in a child process with a mount namespace of its own, on a file
// mounted over the backend's path; the parent reads the mounted file.
TEST(ResolvConfMountTest, BindMountedFileIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: makes its own mount namespace";
  const test_support::TempDir temp("hx-dns-mount");
  const fs::path root = temp.path();
  const fs::path source = root / "host-resolv.conf";
  const fs::path mounted = root / "resolv.conf";
  std::ofstream(source, std::ios::binary) << kOriginal;
  std::ofstream(mounted) << "";

  const auto inChild = [&](const std::function<bool(DnsBackend&)>& step) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (ok) {
        auto backend = makeResolvConfBackend(mounted);
        ok = step(*backend);
      }
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  NetworkInterface link;
  link.name = link.guid = "eth0";
  EXPECT_TRUE(inChild([&](DnsBackend& backend) {
    return backend.setStaticServers(link, kFamilyIPv4, {parseAddress("10.0.0.53").value()}).has_value();
  }));
  const std::string taken = readFile(source);
  EXPECT_NE(taken.find("search lab.example\nnameserver 10.0.0.53\noptions ndots:2\n"), std::string::npos) << taken;
  EXPECT_EQ(readFile(mounted.string() + kResolvConfOriginalSuffix), kOriginal);

  EXPECT_TRUE(inChild([&](DnsBackend& backend) { return backend.revert(link).has_value(); }));
  EXPECT_EQ(readFile(source), kOriginal);
  EXPECT_FALSE(fs::exists(mounted.string() + kResolvConfOriginalSuffix));
}

}  // namespace
}  // namespace wardend::network_interface
