// The DNS takeover of one connect as a change to the machine: the overlay's
// servers on the primary interface (and the tunnel adapter), through the
// backend that serves the interface, with the interface's previous settings
// captured to disk first and put back by the revert. Its crash record is the
// snapshot beside the takeover mark (dns_taken_over.json). Used under the
// server's main lock only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/core/machine_change.h"
#include "service/core/os_storage.h"
#include "service/core/session_event.h"
#include "service/network_interface/dns_control.h"
#include "service/network_interface/manager.h"

namespace wardend::core {

class DnsTakeover final : public MachineChange {
 public:
  // `dns` and `storage` outlive the change.
  DnsTakeover(network_interface::DnsControl& dns, OsStorage& storage, network_interface::NetworkInterface primary,
              std::optional<network_interface::NetworkInterface> tunnel,
              std::vector<network_interface::IpAddress> servers, CaptureCause cause);

  std::string describe() const override;
  // Captures the previous settings (never over an earlier capture), marks
  // the takeover, sets the servers on the primary interface, then on the
  // tunnel adapter when there is one (a failure there is only logged).
  [[nodiscard]] common::Status apply() override;
  // The snapshot put back, else automatic DNS; the mark goes once that held.
  [[nodiscard]] common::Status revert() override;

  const network_interface::NetworkInterface& primary() const { return primary_; }

 private:
  network_interface::DnsControl& dns_;
  OsStorage& storage_;
  network_interface::NetworkInterface primary_;
  std::optional<network_interface::NetworkInterface> tunnel_;
  std::vector<network_interface::IpAddress> servers_;
  CaptureCause cause_;
};

// The previous settings of the interface saved under its display name,
// unless a snapshot is already there; failures are logged and never stop
// the takeover.
void capturePreviousDNS(network_interface::DnsControl& dns, const network_interface::NetworkInterface& iface,
                        CaptureCause cause);
// The teardown's restore: the snapshot applied and renamed to "_last", else
// the interface back to automatic DNS; the takeover mark is forgotten once
// either held. Logs each step; the error says the interface still holds our
// servers.
[[nodiscard]] common::Status applyDNSFromSnapshotOrRestore(network_interface::DnsControl& dns, OsStorage& storage,
                                                           const network_interface::NetworkInterface& iface);
// True when the interface is marked as taken over by this service.
bool dnsTakeoverRecorded(OsStorage& storage, const std::string& displayName);
// The teardown's DNS step: the takeover of this session reverted, and a
// takeover of `target` left by an earlier run restored; nothing else.
void restoreDns(TunnelSession& session, network_interface::DnsControl& dns, OsStorage& storage,
                const std::optional<network_interface::NetworkInterface>& target);
// The first reconcile's rescue after a crash: the primary's snapshot
// applied, then every interface still marked as taken over put back to its
// snapshot, else to automatic DNS.
void rescueDnsAtStart(network_interface::DnsControl& dns, OsStorage& storage, const network_interface::Manager* manager,
                      const std::optional<network_interface::NetworkInterface>& primary);

}  // namespace wardend::core
