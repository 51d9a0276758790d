// The IPv6 block of the uplink while connected, as one change to the machine,
// and the clean-up of what earlier runs left. Used under the server's main
// lock only.
#pragma once

#include <string>

#include "service/core/machine_change.h"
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

// Interfaces listed in the record of earlier versions, which switched IPv6
// off with the link's disable_ipv6: each is switched back on and forgotten.
// An interface that is gone has lost the setting with it.
void restoreIPv6WhereTurnedOff(network_interface::OsIPv6& os);
// Every link a block still covers once the session's own are reverted (a
// run that crashed, a revert that failed) is taken out of it; a failure
// logs "supervisor: defensive IPv6 re-enable on %q failed: %v".
void liftLeftoverIPv6Blocks(network_interface::OsIPv6& os);

}  // namespace wardend::core
