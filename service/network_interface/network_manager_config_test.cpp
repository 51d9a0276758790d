// Whether NetworkManager's merged configuration manages the tunnel device.
#include "service/network_interface/network_manager_config.h"

#include <gtest/gtest.h>

namespace wardend::network_interface {
namespace {

// The section that makes the tunnel device managed; rows put it after other text to see whether an
// earlier section wins.
constexpr const char* kOurs = "[device-halcyra-access]\nmatch-device=interface-name:halcyra0\nmanaged=1\n";

// Each row is one whole printed configuration, asked about halcyra0 of type tun. Rows that join
// kOurs and still want false show that an earlier device section or a keyfile entry overrides it.
TEST(NetworkManagerConfigTest, TheFirstMatchingDeviceSectionDecides) {
  struct Row {
    const char* name;
    std::string config;
    bool want;
  };
  // The mac: entry in the keyfile row matches nothing, so the scan must go on past the ";" to
  // reach halcyra0; the last row does the same past a comma and a space.
  const std::vector<Row> rows = {
      {"ours alone", std::string("# header\n[main]\nplugins=keyfile\n\n") + kOurs, true},
      {"nothing about the device", "[main]\nplugins=keyfile\n[device-eth0]\nmatch-device=interface-name:eth0\nmanaged=1\n",
       false},
      {"an earlier section unmanages every tun device",
       std::string("[device-no-tun]\nmatch-device=type:tun\nmanaged=0\n") + kOurs, false},
      {"an earlier glob manages it", "[device-all-halcyra]\nmatch-device=interface-name:halcyra*\nmanaged=true\n", true},
      {"a section without a match applies to all", "[device]\nmanaged=false\n", false},
      {"a section without managed is passed over", std::string("[device]\nwifi.backend=iwd\n") + kOurs, true},
      {"keyfile lists it unmanaged", std::string("[keyfile]\nunmanaged-devices=mac:00:11;interface-name:halcyra0\n") +
                                         kOurs,
       false},
      {"other kinds of match do not match", "[device-d]\nmatch-device=driver:tun\nmanaged=1\n", false},
      {"a list with its name among others", "[device-x]\nmatch-device=interface-name:eth0, interface-name:halcyra0\nmanaged=yes\n",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(networkManagerManagesDevice(row.config, "halcyra0", "tun"), row.want);
  }
}

}  // namespace
}  // namespace wardend::network_interface
