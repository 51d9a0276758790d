// The IPv6 block of the uplink while connected, as one change to the machine,
// and the clean-up of what earlier runs left. Used under the server's main
// lock only.
#pragma once

#include <string>
#include <vector>

#include "service/core/machine_change.h"
#include "service/core/os_storage.h"
#include "service/network_interface/ipv6_binding.h"

namespace wardend::core {

// Keeps the interface's IPv6 traffic from leaving outside the tunnel. The
// block in the kernel is its own crash record. `os` outlives the change.
class Ipv6Block final : public MachineChange {
 public:
  Ipv6Block(network_interface::OsIPv6& os, network_interface::NetworkInterface iface);
  std::string describe() const override;
  // Logs "supervisor: disabling IPv6 binding on %q" and blocks.
  [[nodiscard]] common::Status apply() override;
  // Logs "supervisor: re-enabling IPv6 binding on %q" and lifts the block; a
  // failure is logged ("supervisor: failed to re-enable IPv6 binding on %q:
  // %v") and returned, and the block stays for the next teardown.
  [[nodiscard]] common::Status revert() override;

 private:
  network_interface::OsIPv6& os_;
  network_interface::NetworkInterface iface_;
};

// The interfaces listed in the record of earlier versions, which switched
// IPv6 off with the link's disable_ipv6. Error: "supervisor: could not read
// the interfaces with IPv6 switched off: %v".
[[nodiscard]] common::Result<std::vector<std::string>> interfacesWithIPv6TurnedOff(OsStorage& storage);
// Logs "supervisor: re-enabling IPv6 binding on %q", switches IPv6 back on
// and forgets the interface; one that is gone has lost the setting with it.
// Errors: "supervisor: failed to re-enable IPv6 binding on %q: %v" (the name
// stays listed), "supervisor: could not update the interfaces with IPv6
// switched off: %v".
[[nodiscard]] common::Status restoreIPv6TurnedOff(network_interface::OsIPv6& os, OsStorage& storage,
                                                  const std::string& name);
// The links a block still covers once the session's own are reverted (a run
// that crashed, a revert that failed). Error: "supervisor: could not read
// which links IPv6 is blocked on: %v".
[[nodiscard]] common::Result<std::vector<std::string>> leftoverIPv6Blocks(network_interface::OsIPv6& os);
// Logs "supervisor: re-enabling IPv6 binding on %q" and takes the link out
// of the block. Error: "supervisor: defensive IPv6 re-enable on %q failed: %v".
[[nodiscard]] common::Status liftLeftoverIPv6Block(network_interface::OsIPv6& os, const std::string& name);

}  // namespace wardend::core
