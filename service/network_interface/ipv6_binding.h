// IPv6 on a physical adapter, through /proc/sys/net/ipv6/conf/<name>/disable_ipv6
// ("0" = bound). Stateless; the effect lasts until the opposite call.
#pragma once

#include "common/error.h"
#include "service/network_interface/network_interface.h"

namespace wardend::network_interface {

[[nodiscard]] common::Result<bool> IsIPv6Bound(const NetworkInterface& iface);
[[nodiscard]] common::Status DisableIPv6Binding(const NetworkInterface& iface);
[[nodiscard]] common::Status EnableIPv6Binding(const NetworkInterface& iface);

}  // namespace wardend::network_interface
