// Which DNS backend serves which link. A link's DNS changes through whoever
// manages it (NetworkManager, systemd-networkd), and directly only where
// nobody does; and only a manager whose DNS reaches the resolver counts, so
// the choice starts from what /etc/resolv.conf is. Portable rules; the facts come from
// dns_backend_linux.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/network_interface/dns_control.h"

namespace wardend::network_interface {

// A backend for the links one manager manages.
class ManagedDnsBackend : public DnsBackend {
 public:
  // True when the manager manages the link now.
  virtual bool manages(const NetworkInterface& iface) = 0;
  // True when the tunnel link's step goes to it too, after one of its
  // uplinks (its change of the tunnel serves the uplink); false when the
  // tunnel link is left to the resolver's per-link settings.
  virtual bool carriesTunnel() const { return false; }
};

enum class ResolvConfKind {
  kResolvedStub,        // a link to resolved's files, or a copy of its stub
  kNetworkManagerFile,  // written by NetworkManager itself
  kPlainFile,           // anyone else's, or missing
};

// `link_target` is empty when the file is not a symbolic link.
ResolvConfKind classifyResolvConf(const std::string& link_target, const std::string& contents);

struct DnsFacts {
  ResolvConfKind resolv_conf = ResolvConfKind::kPlainFile;
  bool resolved_running = false;
  bool network_manager_running = false;
  bool networkd_running = false;
};

struct DnsPlan {
  bool network_manager = false;  // links NetworkManager manages go through it
  bool networkd = false;         // links networkd manages go through it
  bool resolved = false;         // every other link through resolved, else through resolv.conf
  std::string reason;
};
DnsPlan planDnsBackends(const DnsFacts& facts);

// One backend over several: each link goes to the first manager that
// manages it, else to `fallback`; the tunnel link goes with the uplink
// taken over last when that manager carries the tunnel.
std::unique_ptr<DnsBackend> makeDispatchingDnsBackend(std::vector<std::unique_ptr<ManagedDnsBackend>> managers,
                                                      std::unique_ptr<DnsBackend> fallback);

}  // namespace wardend::network_interface
