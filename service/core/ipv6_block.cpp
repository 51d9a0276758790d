/*
 * Switches IPv6 off on the uplink while a tunnel session runs, and undoes the same on links left
 * over from earlier runs. Leftovers come from two sources: the kernel's own block, and a list of
 * names in storage. Each has a function that lists names and one that undoes a single name, shaped
 * to be passed to undoLeftovers.
 */
#include "service/core/ipv6_block.h"

#include "common/format.h"
#include "service/core/saved_state.h"
#include "service/logging/logging.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::Errorf;
using logging::Infof;

// Keeps its own copy of the interface, so revert acts on the link that apply blocked even if the
// primary has changed since.
Ipv6Block::Ipv6Block(ni::OsIPv6& os, ni::NetworkInterface iface) : os_(os), iface_(std::move(iface)) {}

std::string Ipv6Block::describe() const { return common::sprintf("IPv6 block on %q", iface_.display_name); }

common::Status Ipv6Block::apply() {
  Infof("supervisor: disabling IPv6 binding on %q", iface_.display_name);
  return ni::DisableIPv6Binding(os_, iface_);
}

common::Status Ipv6Block::revert() {
  Infof("supervisor: re-enabling IPv6 binding on %q", iface_.display_name);
  if (auto enabled = ni::EnableIPv6Binding(os_, iface_); !enabled) {
    // logging::Errorf logs the error as well as building it. The free functions below use
    // common::errorf instead, because undoLeftovers logs what they return.
    return std::unexpected(
        Errorf("supervisor: failed to re-enable IPv6 binding on %q: %v", iface_.display_name, enabled.error()));
  }
  return common::ok();
}

common::Result<std::vector<std::string>> interfacesWithIPv6TurnedOff(OsStorage& storage) {
  auto names = retrieveChangedInterfaces(storage, ChangedSetting::ipv6Off);
  if (!names) {
    return std::unexpected(
        common::errorf("supervisor: could not read the interfaces with IPv6 switched off: %v", names.error()));
  }
  return names;
}

common::Status restoreIPv6TurnedOff(ni::OsIPv6& os, OsStorage& storage, const std::string& name) {
  Infof("supervisor: re-enabling IPv6 binding on %q", name);
  // "Not found" counts as done, so a removed interface is still forgotten below instead of being
  // retried at every teardown.
  if (auto cleared = os.clearKernelIPv6Off(name); !cleared && !common::isNotFound(cleared.error())) {
    return std::unexpected(
        common::errorf("supervisor: failed to re-enable IPv6 binding on %q: %v", name, cleared.error()));
  }
  if (auto forgotten = forgetChangedInterface(storage, ChangedSetting::ipv6Off, name); !forgotten) {
    return std::unexpected(
        common::errorf("supervisor: could not update the interfaces with IPv6 switched off: %v", forgotten.error()));
  }
  return common::ok();
}

common::Result<std::vector<std::string>> leftoverIPv6Blocks(ni::OsIPv6& os) {
  auto blocked = os.blockedLinks();
  if (!blocked) {
    return std::unexpected(
        common::errorf("supervisor: could not read which links IPv6 is blocked on: %v", blocked.error()));
  }
  return blocked;
}

common::Status liftLeftoverIPv6Block(ni::OsIPv6& os, const std::string& name) {
  // Only the link's name is known here, so log lines say "eth0" where the session's own revert
  // would say "Office LAN".
  ni::NetworkInterface iface;
  iface.name = name;
  iface.display_name = name;
  Infof("supervisor: re-enabling IPv6 binding on %q", name);
  if (auto enabled = ni::EnableIPv6Binding(os, iface); !enabled) {
    return std::unexpected(
        common::errorf("supervisor: defensive IPv6 re-enable on %q failed: %v", name, enabled.error()));
  }
  return common::ok();
}

}  // namespace wardend::core
