// The systemd-networkd DNS backend, for links networkd manages (resolved
// refuses per-link writes on them: "Link eth0 is managed."). The uplink's
// DNS changes through networkd's own API, which networkd keeps across
// `networkctl reconfigure` and lease renewals until it is reverted. Same as:
//   networkctl dns eth0 10.0.0.53; networkctl domain eth0 ''; networkctl default-route eth0 false
//                                             takeover (SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute)
//   networkctl revert eth0                     revert (RevertLinkDNS: DNS, domains,
//                                              default route back to the .network's)
//   networkctl status --json=short eth0        servers and where each came from (DescribeLink)
// The tunnel link is not networkd's; resolved gives it the servers and "~.".
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface {
namespace {

constexpr const char* kService = "org.freedesktop.network1";
constexpr const char* kPath = "/org/freedesktop/network1";
constexpr const char* kManager = "org.freedesktop.network1.Manager";

struct LinkServer {
  IpAddress address;
  std::string source;  // "static", "DHCPv4", "DHCPv6", "NDisc", "runtime", ...
};

class NetworkdBackend final : public ManagedDnsBackend {
 public:
  NetworkdBackend(Bus bus, RenewOptions renew) : bus_(std::move(bus)), renew_(std::move(renew)) {}

  std::string name() const override { return "systemd-networkd"; }

  bool manages(const NetworkInterface& iface) override {
    if (iface.index <= 0 || !networkdManagesLink(renew_.networkd_state_dir, iface.index)) return false;
    auto held = bus_.lock("networkd");
    return held && busNameHasOwner(held->get(), kService);
  }

  // The servers of the link's .network file; those of a lease or router
  // advertisement are automatic.
  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface& iface, std::uint16_t family) override {
    auto servers = linkServers(iface);
    if (!servers) return common::fail(servers.error());
    std::vector<IpAddress> out;
    for (const auto& server : *servers) {
      if (server.address.family == family && server.source == "static") out.push_back(server.address);
    }
    return out;
  }

  common::Status setStaticServers(const NetworkInterface& iface, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    if (family != kFamilyIPv4) return common::ok();
    return servers.empty() ? revert(iface) : replaceServers(iface, servers);
  }

  common::Status replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4) override {
    if (v4.empty()) return revert(iface);
    const std::string context = common::sprintf("networkd: give %q the DNS servers %v", iface.name, v4);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    sd_bus* bus = held->get();
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kManager, "SetLinkDNS");
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    const Message call(raw);
    rc = sd_bus_message_append(call.get(), "i", iface.index);
    if (rc >= 0) rc = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "(iay)");
    for (const auto& server : v4) {
      if (rc < 0) break;
      rc = sd_bus_message_open_container(call.get(), SD_BUS_TYPE_STRUCT, "iay");
      if (rc >= 0) rc = sd_bus_message_append(call.get(), "i", AF_INET);
      if (rc >= 0) rc = sd_bus_message_append_array(call.get(), 'y', server.bytes.data(), 4);
      if (rc >= 0) rc = sd_bus_message_close_container(call.get());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call.get());
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    if (auto sent = callOf(bus, call.get(), context); !sent) return sent;
    // Its own search and routing domains would still send their names to the LAN's servers.
    if (auto sent = callMethod(bus, "SetLinkDomains", context, "ia(sb)", iface.index, 0); !sent) return sent;
    return callMethod(bus, "SetLinkDefaultRoute", context, "ib", iface.index, 0);
  }

  common::Status clearServers(const NetworkInterface& iface) override { return revert(iface); }

  common::Status revert(const NetworkInterface& iface) override {
    const std::string context = common::sprintf("networkd: revert the DNS settings of %q", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    return callMethod(held->get(), "RevertLinkDNS", context, "i", iface.index);
  }

  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface& iface) override {
    auto servers = linkServers(iface);
    if (!servers) return common::fail(servers.error());
    std::vector<IpAddress> out;
    for (const auto& server : *servers) out.push_back(server.address);
    return out;
  }

  common::Status renewDhcpV4(const NetworkInterface& iface) override { return renewDhcpV4Lease(iface, renew_); }

  bool ownerKeepsSettings(const NetworkInterface&) override { return true; }

 private:
  static common::Status callOf(sd_bus* bus, sd_bus_message* call, const std::string& context) {
    CallError error;
    if (int rc = sd_bus_call(bus, call, 0, &error.error, nullptr); rc < 0) {
      return common::fail(busError(context, rc, &error.error));
    }
    return common::ok();
  }

  template <class... Args>
  static common::Status callMethod(sd_bus* bus, const char* method, const std::string& context, const char* types,
                                   Args... args) {
    CallError error;
    if (int rc = sd_bus_call_method(bus, kService, kPath, kManager, method, &error.error, nullptr, types, args...);
        rc < 0) {
      return common::fail(busError(common::sprintf("%s: %s", context, method), rc, &error.error));
    }
    return common::ok();
  }

  common::Result<std::vector<LinkServer>> linkServers(const NetworkInterface& iface) {
    const std::string context = common::sprintf("networkd: describe %q", iface.name);
    std::string described;
    {
      auto held = bus_.lock(context);
      if (!held) return common::fail(held.error());
      CallError error;
      sd_bus_message* raw = nullptr;
      int rc = sd_bus_call_method(held->get(), kService, kPath, kManager, "DescribeLink", &error.error, &raw, "i",
                                  iface.index);
      if (rc < 0) return common::fail(busError(context, rc, &error.error));
      const Message reply(raw);
      const char* text = nullptr;
      if (rc = sd_bus_message_read(reply.get(), "s", &text); rc < 0) return common::fail(busError(context, rc, nullptr));
      described = text;
    }
    const auto json = nlohmann::json::parse(described, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return common::fail(context + ": not a JSON object");
    std::vector<LinkServer> out;
    const auto dns = json.find("DNS");
    if (dns == json.end() || !dns->is_array()) return out;
    for (const auto& entry : *dns) {
      if (!entry.is_object()) continue;
      const int family = entry.value("Family", 0);
      const auto bytes = entry.find("Address");
      if (bytes == entry.end() || !bytes->is_array()) continue;
      LinkServer server;
      const std::size_t size = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
      if (size == 0 || bytes->size() != size) continue;
      if (!std::all_of(bytes->begin(), bytes->end(), [](const auto& b) { return b.is_number_unsigned() && b <= 255; })) {
        continue;
      }
      server.address.family = family == AF_INET ? kFamilyIPv4 : kFamilyIPv6;
      for (std::size_t i = 0; i < size; ++i) server.address.bytes[i] = (*bytes)[i].template get<std::uint8_t>();
      server.source = entry.value("ConfigSource", "");
      out.push_back(server);
    }
    return out;
  }

  SharedBus bus_;
  RenewOptions renew_;
};

}  // namespace

common::Result<std::unique_ptr<ManagedDnsBackend>> makeNetworkdBackend(RenewOptions renew) {
  auto bus = openSystemBus();
  if (!bus) return common::fail(bus.error().wrap("network_interface: networkd"));
  return std::unique_ptr<ManagedDnsBackend>(std::make_unique<NetworkdBackend>(std::move(*bus), std::move(renew)));
}

bool networkdIsRunning() {
  auto bus = openSystemBus();
  return bus && busNameHasOwner(bus->get(), kService);
}

}  // namespace wardend::network_interface
