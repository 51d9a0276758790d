// The machine as the server changes it: the OS seams and the controls built
// on them, owned in one place. `network` and `manager` are set once, under
// the server's main lock, when the network watch has started them; the
// rest at construction. Used under the server's main lock, but for
// `storage`, which is safe from any thread.
#pragma once

#include <functional>
#include <memory>

#include "common/error.h"
#include "service/core/nebula_supervision.h"
#include "service/core/os_storage.h"
#include "service/core/tunnel_steps.h"
#include "service/network_interface/dns_control.h"
#include "service/network_interface/ipv6_binding.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"

namespace wardend::core {

struct Machine {
  using IPv6Maker = std::function<std::unique_ptr<network_interface::OsIPv6>()>;
  using StorageMaker = std::function<std::unique_ptr<OsStorage>()>;
  using DnsBackendMaker = std::function<common::Result<std::unique_ptr<network_interface::DnsBackend>>()>;

  // Each maker unset: the system's own.
  Machine(const IPv6Maker& makeIPv6, const StorageMaker& makeStorage);
  // DNS control through the backend `make` gives, or through the one that
  // serves this system when unset. Logs which and why, or why there is none
  // ("supervisor: DNS control unavailable: %v"; `dns` then stays null).
  void openDns(const DnsBackendMaker& make);
  // The view the connect and teardown steps take.
  MachineSeams seams(NebulaSupervisor& nebula) const;

  std::unique_ptr<network_interface::OsIPv6> ipv6;
  std::unique_ptr<OsStorage> storage;
  std::unique_ptr<network_interface::OsNetwork> network;
  std::unique_ptr<network_interface::DnsBackend> dns_backend;
  std::unique_ptr<network_interface::DnsControl> dns;
  std::unique_ptr<network_interface::Manager> manager;
};

}  // namespace wardend::core
