// The lease renewal's choice between networkctl and the address check, with a
// networkd state directory and a networkctl of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/network_interface/dns_backends.h"
#include "test_support/temp_dir.h"

namespace wardend::network_interface {
namespace {

namespace fs = std::filesystem;

// No link has this index, so it has no addresses either.
constexpr std::int32_t kNoSuchIndex = 2'000'000'000;

class RenewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "links");
    options_.networkd_state_dir = (dir_ / "links").string();
    options_.networkctl = (dir_ / "networkctl").string();
    link_.name = link_.guid = link_.display_name = "eth9";
    link_.index = kNoSuchIndex;
  }

  void manage(const std::string& admin_state) {
    std::ofstream(dir_ / "links" / std::to_string(kNoSuchIndex))
        << "# This is private data. Do not parse.\nADMIN_STATE=" << admin_state << "\nOPER_STATE=routable\n";
  }
  // A networkctl that records its arguments and answers with `exit_code`.
  void fakeNetworkctl(int exit_code) {
    const fs::path script = dir_ / "networkctl";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string()
                          << "\necho 'Failed to renew DHCPv4 client' >&2\nexit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }

  test_support::TempDir scratch_{"hx-renew"};
  const fs::path dir_ = scratch_.path();
  RenewOptions options_;
  NetworkInterface link_;
};

TEST_F(RenewTest, ManagedLinkIsRenewedByNetworkctl) {
  manage("configured");
  fakeNetworkctl(0);
  auto renewed = renewDhcpV4Lease(link_, options_);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message();
  EXPECT_EQ(args(), "renew eth9\n");
}

TEST_F(RenewTest, NetworkctlFailureIsReportedWithItsOutput) {
  manage("configured");
  fakeNetworkctl(1);
  auto renewed = renewDhcpV4Lease(link_, options_);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(),
            "network_interface: networkctl renew \"eth9\": exit code 1: Failed to renew DHCPv4 client");
}

// Without networkd (or its tool) in charge, a link without a leased address
// has nothing to renew.
TEST_F(RenewTest, LinkWithoutLeaseNeedsNothing) {
  struct Row {
    std::string name;
    std::string admin_state;  // empty: no state file
    bool tool;
  };
  const std::vector<Row> rows = {
      {"not managed", "", true},
      {"unmanaged", "unmanaged", true},
      {"managed but no networkctl", "configured", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ / "links" / std::to_string(kNoSuchIndex));
    fs::remove(dir_ / "networkctl");
    fs::remove(dir_ / "args");
    if (!row.admin_state.empty()) manage(row.admin_state);
    if (row.tool) fakeNetworkctl(1);
    auto renewed = renewDhcpV4Lease(link_, options_);
    EXPECT_TRUE(renewed.has_value()) << renewed.error().message();
    EXPECT_FALSE(fs::exists(dir_ / "args"));
  }
}

TEST_F(RenewTest, LinkWithoutNameIsRefused) {
  NetworkInterface unnamed;
  auto renewed = renewDhcpV4Lease(unnamed, options_);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(), "network_interface: renew DHCP lease: adapter has no name");
}

}  // namespace
}  // namespace wardend::network_interface
