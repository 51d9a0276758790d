// The systemd-resolved DNS backend over sd-bus. Same as:
//   resolvectl dns eth0 10.0.0.53        SetLinkDNS(i ifindex, a(iay) servers)
//   resolvectl dns eth0 ''               SetLinkDNS(i ifindex, [])
//   resolvectl dns eth0                  Get org.freedesktop.resolve1.Link "DNS" a(iay)
//   resolvectl dns                       Get org.freedesktop.resolve1.Manager "DNS" a(iiay)
//
// resolved keeps no "source" of a link's servers: whatever set them (this
// service, networkd from a lease, NetworkManager) did so through SetLinkDNS.
// The link's own servers therefore count as its static servers, and a link
// without any is automatic (it uses the global servers). SetLinkDNS replaces
// both families at once, so a change of one family writes back the other.
// A link is never reverted (RevertLink): that would also drop the search
// domains, default route, LLMNR, mDNS and DNSSEC settings that the network
// manager put on it; only its servers are cleared.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface {
namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManagerInterface = "org.freedesktop.resolve1.Manager";
constexpr const char* kLinkPathPrefix = "/org/freedesktop/resolve1/link";
constexpr const char* kLinkInterface = "org.freedesktop.resolve1.Link";
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
// Routes every name to the link that has it.
constexpr const char* kRouteAllDomain = ".";

std::uint16_t familyFromAf(int af) {
  if (af == AF_INET) return kFamilyIPv4;
  if (af == AF_INET6) return kFamilyIPv6;
  return 0;
}

// Reads one (iay) or, with `skip_ifindex`, one (iiay) entry; false at the end.
common::Result<bool> readServer(sd_bus_message* m, bool skip_ifindex, std::int32_t& ifindex, IpAddress& out) {
  int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, skip_ifindex ? "iiay" : "iay");
  if (rc < 0) return common::fail(busError("read DNS entry", rc, nullptr));
  if (rc == 0) return false;
  ifindex = 0;
  if (skip_ifindex) {
    if (rc = sd_bus_message_read(m, "i", &ifindex); rc < 0) return common::fail(busError("read ifindex", rc, nullptr));
  }
  std::int32_t af = 0;
  if (rc = sd_bus_message_read(m, "i", &af); rc < 0) return common::fail(busError("read family", rc, nullptr));
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (rc = sd_bus_message_read_array(m, 'y', &bytes, &size); rc < 0) {
    return common::fail(busError("read address", rc, nullptr));
  }
  if (rc = sd_bus_message_exit_container(m); rc < 0) return common::fail(busError("read DNS entry", rc, nullptr));
  out = IpAddress{};
  const std::uint16_t family = familyFromAf(af);
  if ((family == kFamilyIPv4 && size == 4) || (family == kFamilyIPv6 && size == 16)) {
    out.family = family;
    std::memcpy(out.bytes.data(), bytes, size);
  }
  return true;
}

class ResolvedBackend final : public DnsBackend {
 public:
  ResolvedBackend(Bus bus, RenewOptions renew) : bus_(std::move(bus)), renew_(std::move(renew)) {}

  std::string name() const override { return "resolved"; }

  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface& iface, std::uint16_t family) override {
    auto all = linkServers(iface);
    if (!all) return all;
    std::vector<IpAddress> out;
    for (const auto& a : *all) {
      if (a.family == family) out.push_back(a);
    }
    return out;
  }

  common::Status setStaticServers(const NetworkInterface& iface, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    auto current = linkServers(iface);
    if (!current) return common::fail(current.error());
    std::vector<IpAddress> wanted;
    for (const auto& a : servers) {
      if (a.family == family) wanted.push_back(a);
    }
    std::vector<IpAddress> kept, known;
    for (const auto& a : *current) {
      if (!a.valid()) continue;
      known.push_back(a);
      if (a.family != family) kept.push_back(a);
    }
    if (wanted.empty() && kept.empty()) {
      // Nothing static before either: leave the link's other settings alone.
      if (current->empty()) return common::ok();
      return revert(iface);
    }
    std::vector<IpAddress> all = family == kFamilyIPv4 ? wanted : kept;
    const auto& second = family == kFamilyIPv4 ? kept : wanted;
    all.insert(all.end(), second.begin(), second.end());
    // resolved flushes its caches on every change; one that changes nothing is skipped.
    if (all == known) return common::ok();
    return setLinkDNS(iface, all);
  }

  common::Status revert(const NetworkInterface& iface) override { return setLinkDNS(iface, {}); }

  // The tunnel link also takes every name ("~.") and the default route, so
  // its servers are asked first whatever else the other links hold.
  // One SetLinkDNS, and none when the link has the servers already: a clear
  // before the set would leave the link without servers for a moment, and
  // each change flushes resolved's caches.
  common::Status replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4) override {
    auto current = linkServers(iface);
    if (!current) return common::fail(common::errorf("network_interface: set IPv4 DNS: %w", current.error()));
    if (*current != v4) {
      auto done = v4.empty() ? (current->empty() ? common::ok() : revert(iface)) : setLinkDNS(iface, v4);
      if (!done) return common::fail(common::errorf("network_interface: set IPv4 DNS: %w", done.error()));
    }
    if (iface.name != kTunnelDeviceName || v4.empty()) return common::ok();
    if (auto done = callOnLink(iface, "SetLinkDomains", "a(sb)", 1, kRouteAllDomain, 1); !done) {
      return common::fail(common::errorf("network_interface: route every name to %q: %w", iface.name, done.error()));
    }
    if (auto done = callOnLink(iface, "SetLinkDefaultRoute", "b", 1); !done) {
      return common::fail(common::errorf("network_interface: route every name to %q: %w", iface.name, done.error()));
    }
    return common::ok();
  }

  // The link's own servers, else the global ones, as resolved picks them.
  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface& iface) override {
    auto own = linkServers(iface);
    if (!own) return own;
    std::vector<IpAddress> out;
    for (const auto& a : *own) {
      if (a.valid()) out.push_back(a);
    }
    if (!out.empty()) return out;
    return globalServers();
  }

  common::Status renewDhcpV4(const NetworkInterface& iface) override { return renewDhcpV4Lease(iface, renew_); }

 private:
  static common::Result<std::int32_t> indexOf(const NetworkInterface& iface) {
    if (iface.index > 0) return iface.index;
    return common::fail(common::sprintf("resolved: link %q has no index", iface.name), common::ErrorKind::kInvalid);
  }

  common::Result<std::vector<IpAddress>> linkServers(const NetworkInterface& iface) {
    auto index = indexOf(iface);
    if (!index) return common::fail(index.error());
    // resolved names its link objects by sd-bus's escaping of the index ("2" -> "_32").
    char* path = nullptr;
    if (int rc = sd_bus_path_encode(kLinkPathPrefix, std::to_string(*index).c_str(), &path); rc < 0) {
      return common::fail(busError("resolved: link path", rc, nullptr));
    }
    const std::unique_ptr<char, decltype(&free)> owned(path, &free);
    return readServers(path, kLinkInterface, false, common::sprintf("resolved: read DNS of %q", iface.name));
  }

  common::Result<std::vector<IpAddress>> globalServers() {
    return readServers(kManagerPath, kManagerInterface, true, "resolved: read global DNS");
  }

  common::Result<std::vector<IpAddress>> readServers(const char* path, const char* interface, bool manager,
                                                     const std::string& context) {
    auto bus = bus_.lock("resolved");
    if (!bus) return common::fail(bus.error());
    CallError error;
    sd_bus_message* raw = nullptr;
    int rc =
        sd_bus_get_property(bus->get(), kService, path, interface, "DNS", &error.error, &raw, manager ? "a(iiay)" : "a(iay)");
    if (rc < 0) return common::fail(busError(context, rc, &error.error));
    const Message reply(raw);
    if (rc = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, manager ? "(iiay)" : "(iay)"); rc < 0) {
      return common::fail(busError(context, rc, nullptr));
    }
    std::vector<IpAddress> out;
    for (;;) {
      std::int32_t ifindex = 0;
      IpAddress server;
      auto more = readServer(reply.get(), manager, ifindex, server);
      if (!more) return common::fail(more.error().wrap(context));
      if (!*more) break;
      // The manager lists every link's servers; ifindex 0 marks the global ones.
      if (!manager || ifindex == 0) out.push_back(server);
    }
    return out;
  }

  common::Status setLinkDNS(const NetworkInterface& iface, const std::vector<IpAddress>& servers) {
    auto index = indexOf(iface);
    if (!index) return common::fail(index.error());
    const std::string context = common::sprintf("resolved: SetLinkDNS %q", iface.name);
    auto bus = bus_.lock("resolved");
    if (!bus) return common::fail(bus.error());
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(bus->get(), &raw, kService, kManagerPath, kManagerInterface, "SetLinkDNS");
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    const Message call(raw);
    rc = sd_bus_message_append(call.get(), "i", *index);
    if (rc >= 0) rc = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "(iay)");
    for (const auto& server : servers) {
      if (rc < 0) break;
      rc = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_STRUCT, "iay");
      if (rc >= 0) rc = sd_bus_message_append(call.get(), "i", server.is4() ? AF_INET : AF_INET6);
      if (rc >= 0) rc = sd_bus_message_append_array(call.get(), 'y', server.bytes.data(), server.is4() ? 4 : 16);
      if (rc >= 0) rc = sd_bus_message_close_container(call.get());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call.get());
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    CallError error;
    rc = sd_bus_call(bus->get(), call.get(), kCallTimeoutUsec, &error.error, nullptr);
    if (rc < 0) return common::fail(busError(context, rc, &error.error));
    return common::ok();
  }

  template <class... Args>
  common::Status callOnLink(const NetworkInterface& iface, const char* method, const char* types, Args... args) {
    auto index = indexOf(iface);
    if (!index) return common::fail(index.error());
    const std::string context = common::sprintf("resolved: %s %q", method, iface.name);
    const std::string signature = std::string("i") + types;
    auto bus = bus_.lock("resolved");
    if (!bus) return common::fail(bus.error());
    CallError error;
    if (int rc = sd_bus_call_method(bus->get(), kService, kManagerPath, kManagerInterface, method, &error.error, nullptr,
                                    signature.c_str(), *index, args...);
        rc < 0) {
      return common::fail(busError(context, rc, &error.error));
    }
    return common::ok();
  }

  // Opened again when the bus daemon dropped it (its restart).
  SharedBus bus_;
  RenewOptions renew_;
};

}  // namespace

common::Result<std::unique_ptr<DnsBackend>> makeResolvedBackend(RenewOptions renew) {
  auto bus = openSystemBus();
  if (!bus) return common::fail(bus.error().wrap("network_interface: resolved"));
  return std::unique_ptr<DnsBackend>(std::make_unique<ResolvedBackend>(std::move(*bus), std::move(renew)));
}

bool resolvedIsRunning() {
  auto bus = openSystemBus();
  if (!bus) return false;
  return sd_bus_get_name_creds(bus->get(), kService, 0, nullptr) >= 0;
}

}  // namespace wardend::network_interface
