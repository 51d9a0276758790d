// IPv6 on a link through its sysctl. Same as:
//   sysctl net.ipv6.conf.eth0.disable_ipv6          IsIPv6Bound
//   sysctl -w net.ipv6.conf.eth0.disable_ipv6=1     DisableIPv6Binding
//   sysctl -w net.ipv6.conf.eth0.disable_ipv6=0     EnableIPv6Binding
// /proc/sys/net belongs to the network namespace of the calling thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/format.h"
#include "service/network_interface/ipv6_binding.h"

namespace wardend::network_interface {
namespace {

// A name is one path component of /proc/sys/net/ipv6/conf.
common::Result<std::string> sysctlPath(const std::string& name) {
  // These names would lead out of the link's own directory once joined into the path. An empty
  // name passes here, so both callers reject it first.
  if (name == "." || name == ".." || name.find('/') != std::string::npos) {
    return common::fail(common::sprintf("network_interface: invalid interface name %q", name),
                        common::ErrorKind::kInvalid);
  }
  return "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6";
}

common::Result<bool> readBound(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::failErrno("open " + path, errno);
  char buf[16];
  ssize_t n = 0;
  // A read interrupted by a signal before it got any data is simply repeated.
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  // Saved at once because close() may overwrite errno.
  const int err = errno;
  close(fd);
  if (n < 0) return common::failErrno("read " + path, err);
  if (n == 0) return common::fail("read " + path + ": empty");
  // The first byte is enough: "0\n" means IPv6 is not disabled, hence bound, and "1\n" gives
  // false.
  return buf[0] == '0';
}

common::Status setBinding(const NetworkInterface& iface, bool bound) {
  if (iface.name.empty()) return common::fail("adapter has no usable identifier");
  const char* verb = bound ? "enable" : "disable";
  auto path = sysctlPath(iface.name);
  if (!path) return common::fail(path.error());
  auto current = readBound(*path);
  if (!current)
    return common::fail(common::errorf("network_interface: %s IPv6 on %q: %w", verb, iface.name, current.error()));
  // Nothing is written when the state is already right, so a repeated call succeeds without
  // needing write permission.
  if (*current == bound) return common::ok();
  const int fd = open(path->c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    const auto cause = common::Error::fromErrno("open " + *path, errno);
    return common::fail(common::errorf("network_interface: %s IPv6 on %q: %w", verb, iface.name, cause));
  }
  // The sysctl says "disable", so the sense is inverted: bound writes 0 and unbound writes 1. Both
  // texts are two bytes long, which the write and its check rely on.
  const char* value = bound ? "0\n" : "1\n";
  ssize_t n = 0;
  do {
    n = write(fd, value, 2);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  close(fd);
  if (n != 2) {
    // A short write sets no errno, so EIO stands in for it; only a negative result uses the saved
    // value.
    const auto cause = common::Error::fromErrno("write " + *path, n < 0 ? err : EIO);
    return common::fail(common::errorf("network_interface: %s IPv6 on %q: %w", verb, iface.name, cause));
  }
  return common::ok();
}

}  // namespace

common::Result<bool> IsIPv6Bound(const NetworkInterface& iface) {
  // Checked before the path is built, because an empty name would give "conf//disable_ipv6".
  if (iface.name.empty()) return common::fail("adapter has no GUID; cannot resolve device path");
  auto path = sysctlPath(iface.name);
  if (!path) return common::fail(path.error());
  auto bound = readBound(*path);
  if (!bound)
    return common::fail(common::errorf("network_interface: read IPv6 state of %q: %w", iface.name, bound.error()));
  return bound;
}

common::Status DisableIPv6Binding(const NetworkInterface& iface) { return setBinding(iface, false); }

common::Status EnableIPv6Binding(const NetworkInterface& iface) { return setBinding(iface, true); }

}  // namespace wardend::network_interface
