// IPv6 on a physical adapter. A link is "bound" while its IPv6 traffic may
// leave by it. Unbinding blocks the link's outgoing IPv6 (link-scope traffic
// excepted, so neighbour discovery, router solicitations and DHCPv6 go on)
// and keeps every address and route the link has; applications get an error
// at once. The block is its own record: it lives in the kernel, so a start
// after a crash finds and lifts it, and a reboot ends it. An administrator's
// own IPv6-off (the link's disable_ipv6, or a kernel without IPv6) reads as
// unbound and is never changed here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/network_interface/network_interface.h"

namespace wardend::network_interface {

// The seam to the OS (ipv6_binding_linux.cpp: /proc/sys and nftables),
// bound to the network namespace of the calling thread at each call. Used by
// one thread at a time.
class OsIPv6 {
 public:
  virtual ~OsIPv6() = default;
  // False when the kernel runs no IPv6 on the link: its disable_ipv6 is set,
  // or the kernel has no IPv6 at all. Errors: the link has no IPv6 settings
  // (kind not-found: it does not exist), or they cannot be read.
  [[nodiscard]] virtual common::Result<bool> kernelIPv6On(const std::string& link) = 0;
  // Clears the link's disable_ipv6, which versions before the block set.
  [[nodiscard]] virtual common::Status clearKernelIPv6Off(const std::string& link) = 0;
  // The links the block covers, in no particular order; empty when there is
  // no block.
  [[nodiscard]] virtual common::Result<std::vector<std::string>> blockedLinks() = 0;
  // Makes the block cover exactly these links, in one step; an empty list
  // removes the block altogether.
  [[nodiscard]] virtual common::Status setBlockedLinks(const std::vector<std::string>& links) = 0;
};

[[nodiscard]] std::unique_ptr<OsIPv6> makeSystemIPv6();

[[nodiscard]] common::Result<bool> IsIPv6Bound(OsIPv6& os, const NetworkInterface& iface);
// Adds the link to the block; a link already blocked is left as it is.
[[nodiscard]] common::Status DisableIPv6Binding(OsIPv6& os, const NetworkInterface& iface);
// Takes the link out of the block; a link not blocked is left as it is.
[[nodiscard]] common::Status EnableIPv6Binding(OsIPv6& os, const NetworkInterface& iface);

}  // namespace wardend::network_interface
