// Renewal of a link's IPv4 lease. Same as:
//   networkctl renew eth0                       when systemd-networkd manages eth0
//   ip -4 -o addr show dev eth0 | grep dynamic  otherwise: a leased address means a
//                                               DHCP client this service cannot drive
#include <linux/if_addr.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <sys/socket.h>

#include <fstream>
#include <string>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/process/processes.h"

namespace wardend::network_interface {
namespace {

// An IPv4 address without IFA_F_PERMANENT has a finite lifetime, which on
// Linux only a DHCP client gives it.
common::Result<bool> hasLeasedIPv4(std::int32_t index) {
  nl_sock* sock = nl_socket_alloc();
  if (sock == nullptr) return common::fail("netlink: out of memory", common::ErrorKind::kOther);
  if (int rc = nl_connect(sock, NETLINK_ROUTE); rc < 0) {
    nl_socket_free(sock);
    return common::fail(common::sprintf("netlink connect: %s", nl_geterror(rc)));
  }
  nl_cache* cache = nullptr;
  if (int rc = rtnl_addr_alloc_cache(sock, &cache); rc < 0) {
    nl_socket_free(sock);
    return common::fail(common::sprintf("RTM_GETADDR: %s", nl_geterror(rc)));
  }
  bool leased = false;
  for (nl_object* obj = nl_cache_get_first(cache); obj != nullptr; obj = nl_cache_get_next(obj)) {
    auto* addr = reinterpret_cast<rtnl_addr*>(obj);
    if (rtnl_addr_get_ifindex(addr) == index && rtnl_addr_get_family(addr) == AF_INET &&
        (rtnl_addr_get_flags(addr) & IFA_F_PERMANENT) == 0) {
      leased = true;
    }
  }
  nl_cache_free(cache);
  nl_socket_free(sock);
  return leased;
}

}  // namespace

// networkd writes ADMIN_STATE=unmanaged for links it only watches.
bool networkdManagesLink(const std::string& state_dir, std::int32_t index) {
  std::ifstream in(state_dir + "/" + std::to_string(index));
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ADMIN_STATE=", 0) == 0) return line != "ADMIN_STATE=unmanaged";
  }
  return false;
}

common::Status renewDhcpV4Lease(const NetworkInterface& iface, const RenewOptions& options) {
  if (iface.name.empty()) return common::fail("network_interface: renew DHCP lease: adapter has no name");
  if (networkdManagesLink(options.networkd_state_dir, iface.index)) {
    auto run = process::runCombinedOutput(options.networkctl, {"renew", iface.name}, options.limit);
    if (run && run->exit_code == 0) return common::ok();
    if (run) {
      std::string output = run->output;
      while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
      return common::fail(common::sprintf("network_interface: networkctl renew %q: exit code %d: %s", iface.name,
                                          run->exit_code, output));
    }
    if (!common::isNotFound(run.error())) {
      return common::fail(common::errorf("network_interface: networkctl renew %q: %w", iface.name, run.error()));
    }
  }
  auto leased = hasLeasedIPv4(iface.index);
  if (!leased) {
    return common::fail(common::errorf("network_interface: renew DHCP lease on %q: %w", iface.name, leased.error()));
  }
  if (!*leased) return common::ok();
  return common::fail(
      common::sprintf("network_interface: renew DHCP lease on %q: not supported on this system (the link's "
                      "DHCP client is not systemd-networkd)",
                      iface.name),
      common::ErrorKind::kUnsupported);
}

}  // namespace wardend::network_interface
