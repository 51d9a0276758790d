// The NetworkManager DNS backend, for machines whose uplink NetworkManager
// manages. The uplink's connection is never touched: the overlay's servers reach
// the resolver through a volatile connection profile of our own, activated
// on Nebula's tunnel device, whose "~." routing domain and negative DNS
// priority make NetworkManager itself leave every other connection's servers
// out (behind resolved it turns the uplink's default route off; without, it
// writes resolv.conf with the overlay's servers alone). NetworkManager keeps
// the profile across lease renewals, reactivations of the uplink and its own
// restart; it deletes it when the device goes with Nebula. Same as:
//   nmcli connection add save no type tun ifname halcyra0 tun.mode tun autoconnect no
//     ipv4.method manual ipv4.addresses <Nebula's> ipv4.routes <Nebula's> ipv4.never-default yes
//     ipv4.dns 10.42.0.1 ipv4.dns-search '~.' ipv4.dns-priority -50 ipv6.method ignore
//   nmcli connection up <it> ifname halcyra0      takeover, at the uplink's step
//                                                  (AddAndActivateConnection2, persist volatile)
//   nmcli connection delete <it>                   revert, of uplink or tunnel alike
//   nmcli -g ipv4.dns,ipv6.dns device show eth0    static servers (the applied profile's own)
//   nmcli -g IP4.DNS,IP6.DNS device show eth0      effective servers
// Activating the profile takes Nebula's addresses off the device and puts
// them back (NetworkManager owns the device from then on), and the kernel
// drops the device's routes with its last address; for those milliseconds
// unreachable routes of ours refuse the tunnel's traffic, which the
// uplink's default route would otherwise carry.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface {
namespace {

using Clock = std::chrono::steady_clock;

// Serves both as the bus name and as the interface of the manager object, which is why
// GetDeviceByIpIface and AddAndActivateConnection2 pass it twice.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kIp4ConfigInterface = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char* kIp6ConfigInterface = "org.freedesktop.NetworkManager.IP6Config";
// A single bit of StateFlags, so it is tested with a mask. The two activation states below are
// plain enumeration values and are compared whole.
constexpr std::uint32_t kActivationExternal = 0x80;
constexpr std::uint32_t kActiveActivated = 2;
constexpr std::uint32_t kActiveDeactivated = 4;
constexpr std::uint32_t kTunModeTun = 1;
// Marks a route the kernel created by itself when an address was assigned. appendRouteData leaves
// such routes out of the profile.
constexpr std::uint32_t kKernelRouteProtocol = 2;
// Negative: only the lowest priority's servers are used, all others left out.
constexpr std::int32_t kTakeoverPriority = -50;
constexpr const char* kRouteAllNames = "~.";
// Bounds the whole wait in waitUntilActivated, not the pause between two signals.
constexpr std::chrono::seconds kActivationWait{10};

// Turns an sd-bus return code into a Status. Zero and positive codes both count as success, since
// sd-bus uses positive values for results such as "entered". There is no D-Bus error object to
// hand on, because the callers only build messages locally.
common::Status check(int rc, std::string_view context) {
  if (rc < 0) return common::fail(busError(context, rc, nullptr));
  return common::ok();
}

// Copies 4 or 16 bytes from data without a length to check against, so the caller must have made
// sure they are there: profileServers by its loop bound or a size of 16, ip6Servers by a size of
// 16.
IpAddress addressOf(std::uint16_t family, const void* data) {
  IpAddress a;
  a.family = family;
  std::memcpy(a.bytes.data(), data, family == kFamilyIPv4 ? 4 : 16);
  return a;
}

std::uint32_t packedIPv4(const IpAddress& a) {
  std::uint32_t packed = 0;
  std::memcpy(&packed, a.bytes.data(), 4);  // NetworkManager's "au": network byte order
  return packed;
}

// Reads the "dns" key of the connection's ipv4 or ipv6 setting (a{sa{sv}}),
// skipping everything else.
common::Result<std::vector<IpAddress>> profileServers(sd_bus_message* m, std::uint16_t family) {
  // The two families differ in the setting's name and in the type of its "dns" value: "ipv4" holds
  // an array of 32-bit integers (au), "ipv6" an array of byte strings (aay).
  const std::string_view wanted = family == kFamilyIPv4 ? "ipv4" : "ipv6";
  const char* context = "read the applied connection";
  std::vector<IpAddress> out;
  // Throughout this walk rc above zero means a container was entered, zero that the array has no
  // more elements, and below zero an error. An inner failure breaks out with rc still negative,
  // and the test after each loop passes it outwards to the final check.
  int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  while (rc >= 0 && (rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* setting = nullptr;
    if ((rc = sd_bus_message_read(m, "s", &setting)) < 0) break;
    if (setting != wanted) {
      // An unwanted setting must still be consumed, or the exit from its dictionary entry would
      // fail on unread data.
      if ((rc = sd_bus_message_skip(m, "a{sv}")) < 0) break;
    } else {
      if ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) break;
      while ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((rc = sd_bus_message_read(m, "s", &key)) < 0) break;
        const char* contents = family == kFamilyIPv4 ? "au" : "aay";
        char type = 0;
        const char* found = nullptr;
        // Peeking does not consume the variant; it only reveals the signature inside. A "dns" key
        // of another type is therefore skipped like a foreign key instead of failing the whole
        // read.
        if ((rc = sd_bus_message_peek_type(m, &type, &found)) < 0) break;
        if (std::string_view(key) != "dns" || found == nullptr || std::string_view(found) != contents) {
          if ((rc = sd_bus_message_skip(m, "v")) < 0) break;
        } else if ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) >= 0) {
          if (family == kFamilyIPv4) {
            const void* data = nullptr;
            std::size_t size = 0;
            if ((rc = sd_bus_message_read_array(m, 'u', &data, &size)) < 0) break;
            // size counts bytes, not elements: two servers give 8, read at offsets 0 and 4.
            for (std::size_t i = 0; i + 4 <= size; i += 4) {
              out.push_back(addressOf(kFamilyIPv4, static_cast<const char*>(data) + i));
            }
          } else {
            if ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "ay")) < 0) break;
            // With false the question is about the current container only, so 0 means another
            // address follows. A positive result ends the loop and passes the error test below it.
            while ((rc = sd_bus_message_at_end(m, false)) == 0) {
              const void* data = nullptr;
              std::size_t size = 0;
              if ((rc = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) break;
              // An entry of another length is dropped, because addressOf would copy 16 bytes
              // regardless.
              if (size == 16) out.push_back(addressOf(kFamilyIPv6, data));
            }
            if (rc < 0 || (rc = sd_bus_message_exit_container(m)) < 0) break;
          }
          // Containers are left in the reverse order of entry: the variant here, then the key's
          // entry, the setting's array and the setting's entry. Missing one would make the next
          // enter call look in the wrong place.
          rc = sd_bus_message_exit_container(m);
        }
        if (rc < 0 || (rc = sd_bus_message_exit_container(m)) < 0) break;
      }
      if (rc < 0 || (rc = sd_bus_message_exit_container(m)) < 0) break;
    }
    if ((rc = sd_bus_message_exit_container(m)) < 0) break;
  }
  if (rc < 0) return common::fail(busError(context, rc, nullptr));
  return out;
}

// What the profile carries over from Nebula's device.
struct TunnelLayout {
  // Links the rows below to the device: tunnelLayout keeps only the addresses and routes that
  // carry this index.
  std::int32_t index = 0;
  std::vector<AddressRow> addresses;  // IPv4
  std::vector<Route> routes;          // IPv4, main table, all of the device's
};

// Writes one "route-data" entry, so the caller must have the ipv4 setting's a{sv} open, as
// appendProfile has. Each step runs only while rc is not negative, so the first failure is the one
// reported.
common::Status appendRouteData(sd_bus_message* m, const std::vector<Route>& routes) {
  int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", "route-data");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "aa{sv}");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "a{sv}");
  for (const auto& route : routes) {
    // The addresses' own prefix routes come back with the addresses.
    if (route.protocol == kKernelRouteProtocol || rc < 0) continue;
    // An all-zero next hop is how the table lists a route without a gateway. The "next-hop" key is
    // then left out, which makes NetworkManager add the route directly on the device.
    const bool onLink = route.next_hop == "0.0.0.0";
    rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "dest", "s", route.destination.c_str());
    // sd-bus reads its variadic arguments by the signature's widths, so the prefix length is
    // widened to the 32 bits that "u" takes.
    if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "prefix", "u", std::uint32_t{route.prefix_length});
    if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "metric", "u", route.metric);
    if (rc >= 0 && !onLink) rc = sd_bus_message_append(m, "{sv}", "next-hop", "s", route.next_hop.c_str());
    if (rc >= 0) rc = sd_bus_message_close_container(m);
  }
  // Closes the array of routes, then the variant, then the dictionary entry.
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  return check(rc, "build ipv4.route-data");
}

// The profile (a{sa{sv}}) for the tunnel device.
common::Status appendProfile(sd_bus_message* m, const TunnelLayout& layout, const std::vector<IpAddress>& servers) {
  // The "connection", "tun" and "ipv6" settings have a fixed shape and are appended in one call
  // each. "ipv4" is opened by hand, because its servers, addresses and routes vary in number.
  int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (rc >= 0) {
    // The number after each setting's name counts its key and value pairs and must match them:
    // five here, from id to autoconnect. The fixed uuid is what lets deleteProfile find the
    // profile again. With autoconnect off, the profile comes up only when activateProfile asks for
    // it.
    rc = sd_bus_message_append(m, "{sa{sv}}", "connection", 5u, "id", "s", kNetworkManagerProfileName, "uuid", "s",
                               kNetworkManagerProfileUuid, "type", "s", "tun", "interface-name", "s", kTunnelDeviceName,
                               "autoconnect", "b", 0);
  }
  if (rc >= 0) rc = sd_bus_message_append(m, "{sa{sv}}", "tun", 1u, "mode", "u", kTunModeTun);
  // "ignore" makes NetworkManager leave the device's IPv6 configuration alone. The profile
  // therefore carries IPv4 addresses, routes and servers only.
  if (rc >= 0) rc = sd_bus_message_append(m, "{sa{sv}}", "ipv6", 1u, "method", "s", "ignore");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", "ipv4");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (rc >= 0) {
    // never-default keeps the profile from supplying the machine's default route, so ordinary
    // traffic stays on the uplink. route-metric is a signed 64-bit value ("x"), hence the explicit
    // type: a bare 0 would be passed as an int and read at the wrong width.
    rc = sd_bus_message_append(m, "{sv}{sv}{sv}{sv}{sv}", "method", "s", "manual", "never-default", "b", 1,
                               "ignore-auto-dns", "b", 1, "dns-priority", "i", kTakeoverPriority, "route-metric", "x",
                               std::int64_t{0});
  }
  // The 1 is the length of the string array. In the domain, "~" marks it as used for routing
  // queries only, not for completing short names, and "." is the root, which every name falls
  // under.
  if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "dns-search", "as", 1, kRouteAllNames);
  std::vector<std::uint32_t> packed;
  // Takes the first four bytes of each address, so the servers must all be IPv4. setStaticServers
  // keeps the other family away from here.
  for (const auto& server : servers) packed.push_back(packedIPv4(server));
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", "dns");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "au");
  // The length is in bytes, so two servers give 8.
  if (rc >= 0) rc = sd_bus_message_append_array(m, 'u', packed.data(), packed.size() * 4);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", "address-data");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "aa{sv}");
  if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "a{sv}");
  for (const auto& address : layout.addresses) {
    if (rc < 0) break;
    rc = sd_bus_message_append(m, "a{sv}", 2u, "address", "s", address.address.toString().c_str(), "prefix", "u",
                               std::uint32_t{address.prefix_length});
  }
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  // Checked before the routes are added, because appendRouteData keeps its own rc and the
  // assignment after it would overwrite an earlier failure.
  if (auto ok = check(rc, "build the tunnel profile"); !ok) return ok;
  if (auto ok = appendRouteData(m, layout.routes); !ok) return ok;
  // Closes what is still open around the routes: the ipv4 setting's array, its dictionary entry
  // and the outer array of settings.
  rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  return check(rc, "build the tunnel profile");
}

// Runs inside sd_bus_process, on the thread that waits in waitUntilActivated, so the state needs
// no lock. userdata is that function's local state variable. A signal that cannot be read leaves
// it unchanged, and returning 0 lets other handlers see the message too.
int onActiveStateChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::uint32_t state = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(m, "uu", &state, &reason) >= 0) *static_cast<std::uint32_t*>(userdata) = state;
  return 0;
}

// Combines two views of the machine: bus_ for what NetworkManager holds and os_ for the kernel's
// links, addresses and routes. No takeover state is kept in the object. The profile is found by
// its uuid and the unreachable routes by their marks, so a new instance can undo what an earlier
// one left behind. The helpers that take an sd_bus pointer expect their caller to hold the lock on
// bus_.
class NetworkManagerBackend final : public ManagedDnsBackend {
 public:
  // Takes over both arguments. os must not be null, because the methods use it unchecked; the
  // factory below fills it in.
  NetworkManagerBackend(Bus bus, std::unique_ptr<OsNetwork> os) : bus_(std::move(bus)), os_(std::move(os)) {}

  std::string name() const override { return "NetworkManager"; }

  // An uplink NetworkManager activated itself; one it only found
  // configured ("connected (externally)") is someone else's.
  bool manages(const NetworkInterface& iface) override {
    // Any failure on the way, from the lock to the last property, answers false: an uplink that
    // cannot be shown to be NetworkManager's is treated as not managed by it.
    auto held = bus_.lock("NetworkManager");
    if (!held) return false;
    auto device = devicePath(held->get(), iface.name);
    if (!device) return false;
    auto active = objectProperty(held->get(), *device, kDeviceInterface, "ActiveConnection");
    if (!active || *active == "/") return false;
    std::uint32_t flags = 0;
    if (sd_bus_get_property_trivial(held->get(), kService, active->c_str(), kActiveInterface, "StateFlags", nullptr,
                                    'u', &flags) < 0) {
      return false;
    }
    // Only the one bit decides: flags of 0x8c give 0x80 and so false, while 0x0c gives 0 and so
    // true.
    return (flags & kActivationExternal) == 0;
  }

  // True because replaceServers puts the servers on the tunnel device, by way of a profile that
  // also holds the device's addresses and routes.
  bool carriesTunnel() const override { return true; }

  // The servers of the link's applied profile (what an administrator
  // typed), never those of its lease.
  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface& iface, std::uint16_t family) override {
    const std::string context = common::sprintf("NetworkManager: read the DNS settings of %q", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    auto device = devicePath(held->get(), iface.name);
    if (!device) return common::fail(device.error().wrap(context));
    CallError error;
    sd_bus_message* raw = nullptr;
    // Asks for the connection as it is applied to the device now, which can differ from the stored
    // profile if that was edited since. The 0 is the method's flags argument. The reply also holds
    // a version number after the settings, which profileServers leaves unread.
    const int rc = sd_bus_call_method(held->get(), kService, device->c_str(), kDeviceInterface, "GetAppliedConnection",
                                      &error.error, &raw, "u", 0u);
    if (rc < 0) return common::fail(busError(context, rc, &error.error));
    // Owns the reply from here on. raw stays usable for as long as this object lives.
    const Message reply(raw);
    auto servers = profileServers(raw, family);
    if (!servers) return common::fail(servers.error().wrap(context));
    return servers;
  }

  common::Status setStaticServers(const NetworkInterface& iface, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    // IPv6 servers are accepted without effect, since the profile carries IPv4 servers only. An
    // empty IPv4 list means giving the link its own settings back.
    if (family != kFamilyIPv4) return common::ok();
    return servers.empty() ? revert(iface) : replaceServers(iface, servers);
  }

  // The uplink's step activates the tunnel's profile, which outranks the
  // uplink's own settings, so a takeover that cannot fails there; the
  // tunnel's own step, which comes after it, finds it in place.
  common::Status replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4) override {
    if (v4.empty()) return revert(iface);
    // The uplink's step has already activated the profile on this device. Going on would delete it
    // and activate it a second time.
    if (iface.name == kTunnelDeviceName) return common::ok();
    const std::string context = common::sprintf("NetworkManager: give %q the DNS servers %v", iface.name, v4);
    // Must come before the delete: removing an active profile takes the addresses off the device,
    // and the kernel then drops the routes. It also means a missing tunnel or address fails the
    // takeover before anything has been changed.
    auto layout = tunnelLayout();
    if (!layout) return common::fail(layout.error().wrap(context));
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    // The uuid is fixed, and NetworkManager refuses to add a second connection with the same one,
    // so a profile from an earlier takeover has to go first. Having none is fine.
    if (auto gone = deleteProfile(held->get(), context); !gone) return gone;
    // Placed ahead of the activation, which is what makes the device lose its addresses and routes
    // for a moment.
    refuseTunnelTraffic(layout->routes);
    auto activated = activateProfile(held->get(), *layout, v4, context);
    // Done before the result is looked at, so a failed activation does not leave the overlay's
    // destinations unreachable.
    passTunnelTraffic();
    // The profile may have been added even though its activation failed or timed out. The delete's
    // own result is dropped, so that the caller gets the error that started it.
    if (!activated) (void)deleteProfile(held->get(), context);
    return activated;
  }

  // A cleared link goes back to its own settings; it is not left without servers.
  common::Status clearServers(const NetworkInterface& iface) override { return revert(iface); }

  // What took the uplink's DNS away is our profile, whichever link is
  // handed back; a crash's unreachable routes go with it.
  common::Status revert(const NetworkInterface& iface) override {
    const std::string context = common::sprintf("NetworkManager: give %q its own DNS settings back", iface.name);
    // Comes before the bus is locked, so the unreachable routes are removed even when
    // NetworkManager cannot be reached. iface serves only the error text, and repeating a revert
    // is harmless, because a profile that is already gone counts as deleted.
    passTunnelTraffic();
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    return deleteProfile(held->get(), context);
  }

  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface& iface) override {
    const std::string context = common::sprintf("NetworkManager: read the DNS servers of %q", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    auto device = devicePath(held->get(), iface.name);
    if (!device) return common::fail(device.error().wrap(context));
    // IPv4 servers come first, then IPv6. A family without configuration adds nothing, while a
    // failed read of either fails the whole call, so a partial list is not mistaken for a full
    // one.
    auto v4 = ip4Servers(held->get(), *device);
    if (!v4) return common::fail(v4.error().wrap(context));
    auto v6 = ip6Servers(held->get(), *device);
    if (!v6) return common::fail(v6.error().wrap(context));
    std::vector<IpAddress> out = *v4;
    out.insert(out.end(), v6->begin(), v6->end());
    return out;
  }

  // NetworkManager runs the link's DHCP client and never dropped its lease.
  common::Status renewDhcpV4(const NetworkInterface&) override { return common::ok(); }

  bool ownerKeepsSettings(const NetworkInterface&) override { return true; }

 private:
  // Finds the device by name, then uses its index to pick its rows from the system-wide lists of
  // addresses and routes. The result is a snapshot that stays valid as a description after the
  // device has lost both.
  common::Result<TunnelLayout> tunnelLayout() {
    TunnelLayout layout;
    auto links = os_->listLinks();
    if (!links) return common::fail(links.error().wrap("read the links"));
    const auto tunnel =
        std::find_if(links->begin(), links->end(), [](const LinkRow& row) { return row.name == kTunnelDeviceName; });
    if (tunnel == links->end()) {
      return common::fail(common::sprintf("there is no tunnel device %q", kTunnelDeviceName));
    }
    layout.index = tunnel->index;
    auto addresses = os_->listAddresses();
    if (!addresses) return common::fail(addresses.error().wrap("read the tunnel's addresses"));
    for (const auto& row : *addresses) {
      if (row.link_index == layout.index && row.address.family == kFamilyIPv4) layout.addresses.push_back(row);
    }
    // The profile uses the "manual" method, which NetworkManager rejects without an address.
    if (layout.addresses.empty()) return common::fail("the tunnel device has no IPv4 address yet");
    auto routes = os_->listRoutes();
    if (!routes) return common::fail(routes.error().wrap("read the tunnel's routes"));
    for (const auto& route : *routes) {
      // The two indexes differ in signedness, hence the cast. The kernel's own prefix routes are
      // kept here, because refuseTunnelTraffic needs them although the profile does not.
      if (route.interface_index == static_cast<std::uint32_t>(layout.index) && route.family == kFamilyIPv4) {
        layout.routes.push_back(route);
      }
    }
    return layout;
  }

  // Adding and removing both build their request here, so a removal names exactly the route that
  // was added.
  static RouteRequest gapRoute(const Prefix& destination) {
    RouteRequest request;
    request.destination = destination;
    request.next_hop = IpAddress{destination.address.family, {}};  // none, as the table lists it
    request.metric = kTunnelGapMetric;
    request.protocol = kWardendRouteProtocol;
    // An unreachable route belongs to no device, so it stays in the table when the tunnel loses
    // its last address and its own routes vanish.
    request.unreachable = true;
    return request;
  }

  // Best effort: a route that cannot be added only leaves its gap open.
  void refuseTunnelTraffic(const std::vector<Route>& routes) {
    for (const auto& route : routes) {
      if (auto destination = route.DestinationPrefix()) {
        (void)os_->addRoute(gapRoute(*destination));
      }
    }
  }

  // Ours are told apart by protocol, metric and having no link.
  void passTunnelTraffic() {
    // Searches the system's table instead of a remembered list, so routes left by an earlier
    // process are found as well. If the table cannot be read, nothing is removed and no error is
    // reported.
    auto routes = os_->listRoutes();
    if (!routes) return;
    for (const auto& route : *routes) {
      // All three marks must match. A route with our protocol but a link of its own, for instance,
      // is left in place.
      if (route.protocol != kWardendRouteProtocol || route.metric != kTunnelGapMetric || route.interface_index != 0) {
        continue;
      }
      if (auto destination = route.DestinationPrefix()) {
        (void)os_->removeRoute(gapRoute(*destination));
      }
    }
  }

  // Adds and activates the profile, and waits until NetworkManager has
  // activated it.
  common::Status activateProfile(sd_bus* bus, const TunnelLayout& layout, const std::vector<IpAddress>& servers,
                                 const std::string& context) {
    auto device = devicePath(bus, kTunnelDeviceName);
    if (!device) return common::fail(device.error().wrap(context));
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kService, "AddAndActivateConnection2");
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    const Message call(raw);
    // The profile is the method's first argument, so it has to be appended before the device path
    // and the options.
    if (auto built = appendProfile(call.get(), layout, servers); !built) {
      return common::fail(built.error().wrap(context));
    }
    // Volatile: NetworkManager deletes it once the device is gone.
    rc = sd_bus_message_append(call.get(), "ooa{sv}", device->c_str(), "/", 1u, "persist", "s", "volatile");
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    CallError error;
    sd_bus_message* reply_raw = nullptr;
    // A timeout of 0 selects sd-bus's default for the call. The reply only says that activation
    // was started, which is why its end is awaited separately.
    rc = sd_bus_call(bus, call.get(), 0, &error.error, &reply_raw);
    if (rc < 0) return common::fail(busError(context + ": AddAndActivateConnection2", rc, &error.error));
    const Message reply(reply_raw);
    const char* settings = nullptr;
    const char* active = nullptr;
    // Both strings point into the reply, so it must outlive their use. The settings path is read
    // only because it comes before the active connection's path, the one to watch.
    if (rc = sd_bus_message_read(reply.get(), "oo", &settings, &active); rc < 0) {
      return common::fail(busError(context, rc, nullptr));
    }
    return waitUntilActivated(bus, active, context);
  }

  static common::Status waitUntilActivated(sd_bus* bus, const std::string& active, const std::string& context) {
    // Written by the signal handler and read by the loop. It is declared before the slot, so on
    // each return the slot is released first and the handler cannot write to a variable that no
    // longer exists.
    std::uint32_t state = 0;
    sd_bus_slot* raw_slot = nullptr;
    if (int rc = sd_bus_match_signal(bus, &raw_slot, kService, active.c_str(), kActiveInterface, "StateChanged",
                                     &onActiveStateChanged, &state);
        rc < 0) {
      return common::fail(busError(context + ": watch the activation", rc, nullptr));
    }
    const std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> slot(raw_slot, &sd_bus_slot_unref);
    // Read after the match is in place, so a change between is not missed.
    if (int rc = sd_bus_get_property_trivial(bus, kService, active.c_str(), kActiveInterface, "State", nullptr, 'u',
                                             &state);
        rc < 0) {
      return common::fail(busError(context + ": read the activation's state", rc, nullptr));
    }
    // A fixed point on the steady clock, so neither unrelated bus traffic nor a change of the
    // system time extends the wait.
    const auto deadline = Clock::now() + kActivationWait;
    // Only these two states end the wait. Others, such as activating or deactivating, are passing
    // stages.
    while (state != kActiveActivated && state != kActiveDeactivated) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return common::fail(common::sprintf("%s: NetworkManager has not activated the tunnel's profile after %d s",
                                            context, static_cast<int>(kActivationWait.count())));
      }
      // Processes one step at a time. A positive result means something was handled, so the state
      // is checked again at once. Only on 0, with nothing queued, does the thread sleep, for at
      // most the time left: 4 seconds in, that is about 6,000,000 microseconds. A sleep that times
      // out leads back to the deadline check.
      int rc = sd_bus_process(bus, nullptr);
      if (rc == 0) rc = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
      if (rc < 0) return common::fail(busError(context + ": wait for the activation", rc, nullptr));
    }
    if (state == kActiveDeactivated) {
      return common::fail(context + ": NetworkManager gave up activating the tunnel's profile");
    }
    return common::ok();
  }

  static common::Status deleteProfile(sd_bus* bus, const std::string& context) {
    CallError error;
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_call_method(bus, kService, kSettingsPath, kSettingsInterface, "GetConnectionByUuid", &error.error,
                                &raw, "s", kNetworkManagerProfileUuid);
    if (rc < 0) {
      // The error NetworkManager gives for an unknown uuid. Treating it as success makes the
      // delete repeatable, which replaceServers relies on for a first takeover and revert for a
      // link that was not taken over.
      if (sd_bus_error_has_name(&error.error, "org.freedesktop.NetworkManager.Settings.InvalidConnection")) {
        return common::ok();
      }
      return common::fail(busError(context + ": find the tunnel's profile", rc, &error.error));
    }
    const Message reply(raw);
    const char* path = nullptr;
    // path points into reply, which therefore has to stay alive until the Delete call below has
    // been made.
    if (rc = sd_bus_message_read(reply.get(), "o", &path); rc < 0) return common::fail(busError(context, rc, nullptr));
    CallError deleted;
    if (rc = sd_bus_call_method(bus, kService, path, kConnectionInterface, "Delete", &deleted.error, nullptr, "");
        rc < 0) {
      return common::fail(busError(context + ": delete the tunnel's profile", rc, &deleted.error));
    }
    return common::ok();
  }

  // Looks the device up by its network interface name. An unknown name comes back as a D-Bus
  // error, not as "/", so callers need no check for an empty path. The path is copied into a
  // string before the reply that holds it is released.
  static common::Result<std::string> devicePath(sd_bus* bus, const std::string& ifname) {
    CallError error;
    sd_bus_message* raw = nullptr;
    const int rc = sd_bus_call_method(bus, kService, kPath, kService, "GetDeviceByIpIface", &error.error, &raw, "s",
                                      ifname.c_str());
    if (rc < 0) return common::fail(busError(common::sprintf("no device %q", ifname), rc, &error.error));
    const Message reply(raw);
    const char* path = nullptr;
    if (int read = sd_bus_message_read(reply.get(), "o", &path); read < 0) {
      return common::fail(busError("read device path", read, nullptr));
    }
    return std::string(path);
  }

  // A property that holds an object path ("/" for none).
  static common::Result<std::string> objectProperty(sd_bus* bus, const std::string& object, const char* interface,
                                                    const char* property) {
    // "/" is returned as it is, and each caller decides what having no object means: not managed
    // in manages, no servers in ip4Servers and ip6Servers.
    CallError error;
    sd_bus_message* raw = nullptr;
    if (int rc = sd_bus_get_property(bus, kService, object.c_str(), interface, property, &error.error, &raw, "o");
        rc < 0) {
      return common::fail(busError(common::sprintf("read %s", property), rc, &error.error));
    }
    const Message reply(raw);
    const char* path = nullptr;
    if (int rc = sd_bus_message_read(reply.get(), "o", &path); rc < 0) {
      return common::fail(busError(common::sprintf("read %s", property), rc, nullptr));
    }
    return std::string(path);
  }

  static common::Result<std::vector<IpAddress>> ip4Servers(sd_bus* bus, const std::string& device) {
    auto path = objectProperty(bus, device, kDeviceInterface, "Ip4Config");
    if (!path) return common::fail(path.error());
    // A device without an IPv4 configuration has no servers, which is an answer and not an error.
    if (*path == "/") return std::vector<IpAddress>{};
    CallError error;
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_get_property(bus, kService, path->c_str(), kIp4ConfigInterface, "NameserverData", &error.error, &raw,
                                 "aa{sv}");
    if (rc < 0) return common::fail(busError("read IPv4 name servers", rc, &error.error));
    const Message reply(raw);
    std::vector<IpAddress> out;
    if (rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_ARRAY, "a{sv}"); rc < 0) {
      return common::fail(busError("read IPv4 name servers", rc, nullptr));
    }
    // NameserverData is an array with one dictionary per server. The outer loop walks the servers,
    // the inner one the keys of a server, and rc has the same three meanings as in profileServers.
    while ((rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_ARRAY, "{sv}")) > 0) {
      while ((rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if (rc = sd_bus_message_read(raw, "s", &key); rc < 0) break;
        if (std::string_view(key) == "address") {
          const char* text = nullptr;
          if (rc = sd_bus_message_read(raw, "v", "s", &text); rc < 0) break;
          // Text that does not parse as an address is passed over, and the remaining servers are
          // still returned.
          if (auto parsed = parseAddress(text)) out.push_back(*parsed);
        } else if (rc = sd_bus_message_skip(raw, "v"); rc < 0) {
          break;
        }
        // The entry has to be left before the next key can be entered. A failure here or above
        // leaves rc negative, which the tests after both loops carry to the final check.
        if (rc = sd_bus_message_exit_container(raw); rc < 0) break;
      }
      if (rc < 0 || (rc = sd_bus_message_exit_container(raw)) < 0) break;
    }
    if (rc < 0) return common::fail(busError("read IPv4 name servers", rc, nullptr));
    return out;
  }

  // Differs from the IPv4 reader in the data's form: Nameservers is a plain array of byte strings,
  // so there are no keys to walk and no text to parse.
  static common::Result<std::vector<IpAddress>> ip6Servers(sd_bus* bus, const std::string& device) {
    auto path = objectProperty(bus, device, kDeviceInterface, "Ip6Config");
    if (!path) return common::fail(path.error());
    if (*path == "/") return std::vector<IpAddress>{};
    CallError error;
    sd_bus_message* raw = nullptr;
    int rc =
        sd_bus_get_property(bus, kService, path->c_str(), kIp6ConfigInterface, "Nameservers", &error.error, &raw, "aay");
    if (rc < 0) return common::fail(busError("read IPv6 name servers", rc, &error.error));
    const Message reply(raw);
    if (rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_ARRAY, "ay"); rc < 0) {
      return common::fail(busError("read IPv6 name servers", rc, nullptr));
    }
    std::vector<IpAddress> out;
    while (sd_bus_message_at_end(raw, false) == 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (rc = sd_bus_message_read_array(raw, 'y', &data, &size); rc < 0) {
        return common::fail(busError("read IPv6 name servers", rc, nullptr));
      }
      // Only a full 16-byte address is taken, as addressOf reads that many.
      if (size == 16) out.push_back(addressOf(kFamilyIPv6, data));
    }
    return out;
  }

  // Each public method that talks to NetworkManager holds the lock until it returns. For
  // replaceServers that includes the wait for the activation, up to ten seconds.
  SharedBus bus_;
  std::unique_ptr<OsNetwork> os_;
};

}  // namespace

// Opens the bus first, so without a system bus no backend is made. A null os selects the system's
// own network access; a caller that passes one decides what the backend sees and changes.
// Ownership of the bus and of os moves into the backend.
common::Result<std::unique_ptr<ManagedDnsBackend>> makeNetworkManagerBackend(std::unique_ptr<OsNetwork> os) {
  auto bus = openSystemBus();
  if (!bus) return common::fail(bus.error().wrap("network_interface: NetworkManager"));
  if (!os) {
    auto system = makeSystemNetwork();
    if (!system) return common::fail(system.error().wrap("network_interface: NetworkManager"));
    os = std::move(*system);
  }
  return std::unique_ptr<ManagedDnsBackend>(std::make_unique<NetworkManagerBackend>(std::move(*bus), std::move(os)));
}

}  // namespace wardend::network_interface
