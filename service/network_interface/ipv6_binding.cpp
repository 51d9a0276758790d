/*
 * Tells whether IPv6 may leave by a link, and adds links to or takes them out of the block behind
 * OsIPv6. A change reads the current list, alters one name and writes the whole list back, so
 * other links stay blocked and two changes must not interleave. An adapter without a name fails
 * before the OS is asked.
 */
#include "service/network_interface/ipv6_binding.h"

#include <algorithm>

#include "common/format.h"

namespace wardend::network_interface {

namespace {

bool covers(const std::vector<std::string>& links, const std::string& name) {
  return std::find(links.begin(), links.end(), name) != links.end();
}

common::Error changeFailed(const char* verb, const NetworkInterface& iface, const common::Error& cause) {
  return common::errorf("network_interface: %s IPv6 on %q: %w", verb, iface.name, cause);
}

}  // namespace

common::Result<bool> IsIPv6Bound(OsIPv6& os, const NetworkInterface& iface) {
  if (iface.name.empty()) return common::fail("adapter has no GUID; cannot resolve device path");
  const auto failed = [&](const common::Error& cause) {
    return common::fail(common::errorf("network_interface: read IPv6 state of %q: %w", iface.name, cause));
  };
  auto on = os.kernelIPv6On(iface.name);
  if (!on) return failed(on.error());
  // IPv6 switched off in the kernel settles the answer, so the block is not read and cannot cause
  // an error.
  if (!*on) return false;
  auto blocked = os.blockedLinks();
  if (!blocked) return failed(blocked.error());
  return !covers(*blocked, iface.name);
}

common::Status DisableIPv6Binding(OsIPv6& os, const NetworkInterface& iface) {
  if (iface.name.empty()) return common::fail("adapter has no usable identifier");
  auto blocked = os.blockedLinks();
  if (!blocked) return common::fail(changeFailed("disable", iface, blocked.error()));
  if (covers(*blocked, iface.name)) return common::ok();
  blocked->push_back(iface.name);
  if (auto set = os.setBlockedLinks(*blocked); !set) return common::fail(changeFailed("disable", iface, set.error()));
  return common::ok();
}

common::Status EnableIPv6Binding(OsIPv6& os, const NetworkInterface& iface) {
  if (iface.name.empty()) return common::fail("adapter has no usable identifier");
  auto blocked = os.blockedLinks();
  if (!blocked) return common::fail(changeFailed("enable", iface, blocked.error()));
  // Nothing erased means nothing to write. Erasing the last name passes on an empty list, which
  // removes the block itself.
  if (std::erase(*blocked, iface.name) == 0) return common::ok();
  if (auto set = os.setBlockedLinks(*blocked); !set) return common::fail(changeFailed("enable", iface, set.error()));
  return common::ok();
}

}  // namespace wardend::network_interface
