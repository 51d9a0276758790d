/*
 * Gathers the controls the server changes the machine through, using a caller's maker where one is
 * given and the system's own otherwise, and hands them to the connect and teardown steps as a view
 * that owns nothing.
 */
#include "service/core/machine.h"

#include "service/logging/logging.h"
#include "service/network_interface/dns_backends.h"

namespace wardend::core {

namespace ni = network_interface;

Machine::Machine(const IPv6Maker& makeIPv6, const StorageMaker& makeStorage)
    : ipv6(makeIPv6 ? makeIPv6() : ni::makeSystemIPv6()), storage(makeStorage ? makeStorage() : makeSystemStorage()) {}

void Machine::openDns(const DnsBackendMaker& make) {
  // Starts as a success without a backend, so a made one can be moved in; a failed make replaces
  // it with the error.
  common::Result<ni::ChosenDnsBackend> backend = ni::ChosenDnsBackend{nullptr, "the caller's choice"};
  if (make) {
    auto made = make();
    if (made) {
      backend->backend = std::move(*made);
    } else {
      backend = std::unexpected(made.error());
    }
  } else {
    backend = ni::makeDnsBackend();
  }
  if (backend) {
    dns_backend = std::move(backend->backend);
    // Built on a reference to *dns_backend, so the backend must be stored first and must outlive
    // it.
    dns = std::make_unique<ni::DnsControl>(*dns_backend);
    logging::Infof("supervisor: DNS is controlled through %s (%s)", dns_backend->name(), backend->reason);
  } else {
    logging::ErrorLogf("supervisor: DNS control unavailable: %v", backend.error());
  }
}

MachineSeams Machine::seams(NebulaSupervisor& nebula) const {
  return MachineSeams{network.get(), manager.get(), dns.get(), *ipv6, *storage, nebula};
}

}  // namespace wardend::core
