// The choice of DNS backend at start: VANTRI_DNS_BACKEND when set, else
// resolved when it owns its name on the system bus (`busctl status
// org.freedesktop.resolve1`), else the resolv.conf file.
#include <cstdlib>
#include <string>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"

namespace wardend::network_interface {
namespace {

std::string resolvConfPath() {
  const char* path = std::getenv("VANTRI_RESOLV_CONF");
  return path != nullptr && *path != '\0' ? path : kDefaultResolvConf;
}

}  // namespace

common::Result<std::unique_ptr<DnsBackend>> makeDnsBackend() {
  const char* chosen = std::getenv("VANTRI_DNS_BACKEND");
  const std::string choice = chosen != nullptr ? chosen : "";
  if (choice == "resolved") return makeResolvedBackend();
  if (choice == "resolvconf") return makeResolvConfBackend(resolvConfPath());
  if (!choice.empty()) {
    return common::fail(
        common::sprintf("network_interface: unknown DNS backend %q (want \"resolved\" or \"resolvconf\")", choice),
        common::ErrorKind::kInvalid);
  }
  if (resolvedIsRunning()) return makeResolvedBackend();
  return makeResolvConfBackend(resolvConfPath());
}

}  // namespace wardend::network_interface
