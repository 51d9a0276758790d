// What NetworkManager's merged configuration (`NetworkManager --print-config`)
// says of one device: whether NetworkManager manages it. NetworkManager's
// D-Bus API reports an externally configured device as managed either way,
// but once a reapply makes it NetworkManager's own it takes the device's
// addresses off and sets it down unless its configuration manages it.
// Portable; no state.
#pragma once

#include <string>

namespace wardend::network_interface {

// True when the first [device*] section whose match-device matches
// `ifname` sets managed to true, and no [keyfile] unmanaged-devices entry
// names it. Matches understood: "*", "interface-name:<name or glob>" and
// "type:<type>" (`type` is the device's type, "tun" here); any other kind of
// match (driver:, mac:, except:, ...) is taken as not matching.
bool networkManagerManagesDevice(const std::string& printed_config, const std::string& ifname,
                                 const std::string& type);

}  // namespace wardend::network_interface
