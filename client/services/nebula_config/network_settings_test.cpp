/*
 * Drives the service with real settings storage over in-memory preferences, so one test covers the
 * key format, the stored value and the removal.
 */
#include <gtest/gtest.h>

#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/storage/memory_stores.h"

namespace app {
namespace {

TEST(NetworkSettingsTest, SplitTunnelRangesAreStoredPerNetworkAndAnEmptyListRemovesTheKey) {
  auto preferences = std::make_shared<MemoryPreferencesStore>();
  NetworkConfigModificationService service(std::make_shared<NetworkSettingsStorage>(preferences));
  NebulaNetwork lab("korvane", "lab");
  NebulaNetwork office("korvane", "office");

  service.updateSplitTunnelCIDRs(lab, {"10.0.0.0/8", "192.168.1.0/24"});
  EXPECT_EQ(lab.splitTunnelCidrs, (std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24"}));
  EXPECT_EQ(preferences->lists.at("splitTunnelCIDRs:/korvane/lab"), lab.splitTunnelCidrs);

  // A second object with the same path builds the same key, so it reads what was saved through the
  // first.
  NebulaNetwork lab_again("korvane", "lab");
  service.loadUserSettings(lab_again);
  EXPECT_EQ(lab_again.splitTunnelCidrs, lab.splitTunnelCidrs);
  // Nothing is stored for office, so loading must overwrite this seeded value with an empty list
  // instead of leaving it.
  office.splitTunnelCidrs = {"stale"};
  service.loadUserSettings(office);
  EXPECT_TRUE(office.splitTunnelCidrs.empty());

  service.updateSplitTunnelCIDRs(lab, {});
  EXPECT_TRUE(lab.splitTunnelCidrs.empty());
  EXPECT_FALSE(preferences->lists.contains("splitTunnelCIDRs:/korvane/lab"));
}

}  // namespace
}  // namespace app
