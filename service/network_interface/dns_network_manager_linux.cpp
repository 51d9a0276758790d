// The NetworkManager DNS backend, for links NetworkManager manages. The
// uplink's DNS changes only through NetworkManager: its active connection is
// reapplied with the lease's and router advertisements' servers ignored and
// a negative DNS priority (every other connection's servers left out).
// Where NetworkManager writes resolv.conf itself, the reapplied connection
// carries the overlay's servers and "~.", so the file holds them alone.
// Behind resolved it carries none: resolved asks a link's servers through
// that link, and the overlay's servers answer only through the tunnel, so
// the tunnel link gets them through resolved (the fallback backend) and the
// uplink is left without any. Either way the change counts once the
// resolver shows it, so no name goes to the LAN after the takeover. Same as:
//   nmcli device modify eth0 ipv4.dns 10.0.0.53 ipv4.dns-search '~.' ipv4.dns-priority -50
//     ipv4.ignore-auto-dns yes ipv6.dns '' ipv6.ignore-auto-dns yes     takeover, file (Device.Reapply)
//   nmcli device modify eth0 ipv4.dns '' ipv4.dns-search '' ipv4.dns-priority -50
//     ipv4.ignore-auto-dns yes ipv6.dns '' ipv6.ignore-auto-dns yes     takeover behind resolved
//   busctl call ... Device Reapply 'a{sa{sv}}tu' 0 0 0                  revert: the profile's own
//   nmcli -g IP4.DNS device show eth0                                    effective servers
//   nmcli -g ipv4.dns connection show <eth0's>                           static servers (the profile's)
// A reapply lives in NetworkManager's memory only: it survives lease
// renewals but not a reactivation of the connection or a restart of
// NetworkManager, so a watch of its bus name and of devices becoming active
// tells the takeover to apply it again. NetworkManager's tunnel device (an
// external one) is never reapplied: NetworkManager would take it over.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "common/format.h"
#include "common/task.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kIp4ConfigInterface = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char* kIp6ConfigInterface = "org.freedesktop.NetworkManager.IP6Config";
constexpr std::uint32_t kStateActivated = 100;
// Negative: only the lowest priority's servers are used, all others left out.
constexpr std::int32_t kTakeoverPriority = -50;
constexpr const char* kRouteAllNames = "~.";
// How long NetworkManager may take to hand a reapplied connection's DNS to
// the resolver.
constexpr std::chrono::seconds kResolverWait{5};
constexpr std::chrono::milliseconds kResolverRetry{50};
// NetworkManager activates the uplink again within a second or two of its
// own restart; past this the takeover fails and says so.
constexpr std::chrono::seconds kDeviceWait{10};
constexpr std::chrono::milliseconds kDeviceRetry{200};
// NetworkManager's own start-up is done within seconds; past this the
// takeover is applied again all the same.
constexpr std::chrono::seconds kStartupWait{30};

// "dns-data" is the textual twin of "dns" that newer NetworkManagers send
// beside it and prefer; left in place it would keep the servers.
bool ourKey(std::string_view setting, std::string_view key) {
  if (setting == "ipv4") {
    return key == "dns" || key == "dns-data" || key == "dns-search" || key == "dns-priority" ||
           key == "ignore-auto-dns";
  }
  return setting == "ipv6" && (key == "dns" || key == "dns-data" || key == "ignore-auto-dns");
}

std::uint32_t packedIPv4(const IpAddress& a) {
  std::uint32_t packed = 0;
  std::memcpy(&packed, a.bytes.data(), 4);  // NetworkManager's "au": network byte order
  return packed;
}

// What the takeover put on a connection, read back from one.
struct DnsKeys {
  std::vector<IpAddress> v4;
  std::vector<IpAddress> v6;
  std::vector<std::string> search;
  std::int32_t priority = 0;
};

class AppliedConnection {
 public:
  Message reply;
  std::uint64_t version = 0;
  DnsKeys keys;
};

common::Status check(int rc, std::string_view context) {
  if (rc < 0) return common::fail(busError(context, rc, nullptr));
  return common::ok();
}

// Enters the variant that comes next when it holds `contents`; otherwise
// skips it and gives false.
common::Result<bool> enterVariant(sd_bus_message* m, const char* contents, std::string_view context) {
  char type = 0;
  const char* found = nullptr;
  if (auto ok = check(sd_bus_message_peek_type(m, &type, &found), context); !ok) return common::fail(ok.error());
  if (type != SD_BUS_TYPE_VARIANT || found == nullptr || std::string_view(found) != contents) {
    if (auto ok = check(sd_bus_message_skip(m, nullptr), context); !ok) return common::fail(ok.error());
    return false;
  }
  if (auto ok = check(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents), context); !ok) {
    return common::fail(ok.error());
  }
  return true;
}

IpAddress addressOf(std::uint16_t family, const void* data) {
  IpAddress a;
  a.family = family;
  std::memcpy(a.bytes.data(), data, family == kFamilyIPv4 ? 4 : 16);
  return a;
}

// Reads the value of one {sv} entry for the keys we look at, else skips it.
common::Status readKey(sd_bus_message* m, std::string_view setting, std::string_view key, DnsKeys& keys) {
  const std::string context = common::sprintf("read %s.%s", setting, key);
  if (key == "dns" && setting == "ipv4") {
    auto entered = enterVariant(m, "au", context);
    if (!entered || !*entered) return entered ? common::ok() : common::Status(common::fail(entered.error()));
    const void* data = nullptr;
    std::size_t size = 0;
    if (auto ok = check(sd_bus_message_read_array(m, 'u', &data, &size), context); !ok) return ok;
    for (std::size_t i = 0; i + 4 <= size; i += 4) keys.v4.push_back(addressOf(kFamilyIPv4, static_cast<const char*>(data) + i));
    return check(sd_bus_message_exit_container(m), context);
  }
  if (key == "dns" && setting == "ipv6") {
    auto entered = enterVariant(m, "aay", context);
    if (!entered || !*entered) return entered ? common::ok() : common::Status(common::fail(entered.error()));
    if (auto ok = check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "ay"), context); !ok) return ok;
    while (sd_bus_message_at_end(m, false) == 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (auto ok = check(sd_bus_message_read_array(m, 'y', &data, &size), context); !ok) return ok;
      if (size == 16) keys.v6.push_back(addressOf(kFamilyIPv6, data));
    }
    if (auto ok = check(sd_bus_message_exit_container(m), context); !ok) return ok;
    return check(sd_bus_message_exit_container(m), context);
  }
  if (key == "dns-search" && setting == "ipv4") {
    auto entered = enterVariant(m, "as", context);
    if (!entered || !*entered) return entered ? common::ok() : common::Status(common::fail(entered.error()));
    char** strv = nullptr;
    if (auto ok = check(sd_bus_message_read_strv(m, &strv), context); !ok) return ok;
    for (char** one = strv; one != nullptr && *one != nullptr; ++one) {
      keys.search.emplace_back(*one);
      free(*one);
    }
    free(strv);
    return check(sd_bus_message_exit_container(m), context);
  }
  if (key == "dns-priority" && setting == "ipv4") {
    auto entered = enterVariant(m, "i", context);
    if (!entered || !*entered) return entered ? common::ok() : common::Status(common::fail(entered.error()));
    if (auto ok = check(sd_bus_message_read(m, "i", &keys.priority), context); !ok) return ok;
    return check(sd_bus_message_exit_container(m), context);
  }
  return check(sd_bus_message_skip(m, "v"), context);
}

// Walks a connection (a{sa{sv}}) once, reading our keys; with `out`, also
// copies it there, leaving our keys out and, when `ours` is given, putting
// them in again with its values.
common::Status walkConnection(sd_bus_message* in, DnsKeys& found, sd_bus_message* out, const DnsKeys* ours) {
  if (auto ok = check(sd_bus_message_enter_container(in, SD_BUS_TYPE_ARRAY, "{sa{sv}}"), "read connection"); !ok) {
    return ok;
  }
  if (out != nullptr) {
    if (auto ok = check(sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{sa{sv}}"), "build connection"); !ok) {
      return ok;
    }
  }
  for (;;) {
    int rc = sd_bus_message_enter_container(in, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
    if (rc < 0) return check(rc, "read setting");
    if (rc == 0) break;
    const char* name = nullptr;
    if (auto ok = check(sd_bus_message_read(in, "s", &name), "read setting name"); !ok) return ok;
    const std::string setting = name;
    if (out != nullptr) {
      rc = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
      if (rc >= 0) rc = sd_bus_message_append(out, "s", setting.c_str());
      if (rc >= 0) rc = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{sv}");
      if (auto ok = check(rc, "build setting"); !ok) return ok;
    }
    if (auto ok = check(sd_bus_message_enter_container(in, SD_BUS_TYPE_ARRAY, "{sv}"), "read setting"); !ok) return ok;
    for (;;) {
      rc = sd_bus_message_enter_container(in, SD_BUS_TYPE_DICT_ENTRY, "sv");
      if (rc < 0) return check(rc, "read key");
      if (rc == 0) break;
      const char* key = nullptr;
      if (auto ok = check(sd_bus_message_read(in, "s", &key), "read key name"); !ok) return ok;
      const std::string keyText = key;
      if (ourKey(setting, keyText) || out == nullptr) {
        if (auto ok = readKey(in, setting, keyText, found); !ok) return ok;
      } else {
        rc = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (rc >= 0) rc = sd_bus_message_append(out, "s", keyText.c_str());
        if (rc >= 0) rc = sd_bus_message_copy(out, in, false);
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (auto ok = check(rc, "copy " + setting + "." + keyText); !ok) return ok;
      }
      if (auto ok = check(sd_bus_message_exit_container(in), "read key"); !ok) return ok;
    }
    if (auto ok = check(sd_bus_message_exit_container(in), "read setting"); !ok) return ok;
    if (out != nullptr) {
      rc = 0;
      if (ours != nullptr && setting == "ipv4") {
        std::vector<std::uint32_t> packed;
        for (const auto& a : ours->v4) packed.push_back(packedIPv4(a));
        rc = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (rc >= 0) rc = sd_bus_message_append(out, "s", "dns");
        if (rc >= 0) rc = sd_bus_message_open_container(out, SD_BUS_TYPE_VARIANT, "au");
        if (rc >= 0) rc = sd_bus_message_append_array(out, 'u', packed.data(), packed.size() * 4);
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (rc >= 0 && !ours->v4.empty()) rc = sd_bus_message_append(out, "{sv}", "dns-search", "as", 1, kRouteAllNames);
        if (rc >= 0) rc = sd_bus_message_append(out, "{sv}", "dns-priority", "i", ours->priority);
        if (rc >= 0) rc = sd_bus_message_append(out, "{sv}", "ignore-auto-dns", "b", 1);
      }
      if (ours != nullptr && setting == "ipv6") {
        rc = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (rc >= 0) rc = sd_bus_message_append(out, "s", "dns");
        if (rc >= 0) rc = sd_bus_message_open_container(out, SD_BUS_TYPE_VARIANT, "aay");
        if (rc >= 0) rc = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "ay");
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (rc >= 0) rc = sd_bus_message_close_container(out);
        if (rc >= 0) rc = sd_bus_message_append(out, "{sv}", "ignore-auto-dns", "b", 1);
      }
      if (rc >= 0) rc = sd_bus_message_close_container(out);
      if (rc >= 0) rc = sd_bus_message_close_container(out);
      if (auto ok = check(rc, "build setting"); !ok) return ok;
    }
    if (auto ok = check(sd_bus_message_exit_container(in), "read setting"); !ok) return ok;
  }
  if (auto ok = check(sd_bus_message_exit_container(in), "read connection"); !ok) return ok;
  if (out != nullptr) return check(sd_bus_message_close_container(out), "build connection");
  return common::ok();
}

class NetworkManagerBackend final : public ManagedDnsBackend {
 public:
  NetworkManagerBackend(Bus bus, NetworkManagerResolver resolver, common::PanicReporter report)
      : bus_(std::move(bus)), resolver_(std::move(resolver)), tasks_(std::move(report)) {}
  ~NetworkManagerBackend() override {
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
    tasks_.wait();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::string name() const override { return "NetworkManager"; }

  bool manages(const NetworkInterface& iface) override {
    auto held = bus_.lock("NetworkManager");
    if (!held) return false;
    auto device = devicePath(held->get(), iface.name);
    if (!device) return false;
    int managed = 0;  // sd-bus reads a boolean as an int
    if (sd_bus_get_property_trivial(held->get(), kService, device->c_str(), kDeviceInterface, "Managed", nullptr, 'b',
                                    &managed) < 0) {
      return false;
    }
    auto active = objectProperty(held->get(), *device, "ActiveConnection");
    return managed != 0 && active && *active != "/";
  }

  // The servers of the link's own profile (what an administrator typed),
  // never those of its lease.
  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface& iface, std::uint16_t family) override {
    const std::string context = common::sprintf("NetworkManager: read the DNS settings of %q", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    auto applied = appliedConnection(held->get(), iface.name, context);
    if (!applied) return common::fail(applied.error());
    return family == kFamilyIPv4 ? applied->keys.v4 : applied->keys.v6;
  }

  common::Status setStaticServers(const NetworkInterface& iface, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    if (family != kFamilyIPv4) return common::ok();
    return servers.empty() ? revert(iface) : replaceServers(iface, servers);
  }

  common::Status replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4) override {
    // Written into resolv.conf, the uplink's servers serve every link.
    if (iface.name == kTunnelDeviceName) return common::ok();
    if (v4.empty()) return revert(iface);
    const std::string context = common::sprintf("NetworkManager: give %q the DNS servers %v", iface.name, v4);
    DnsKeys ours;
    if (!resolver_.resolved) ours.v4 = v4;
    ours.priority = kTakeoverPriority;
    const auto deadline = Clock::now() + kDeviceWait;
    for (;;) {
      auto done = reapply(iface.name, ours, context);
      if (done) return waitForResolver(iface, ours.v4, context);
      if (Clock::now() >= deadline || !isRetryable(done.error())) return done;
      std::this_thread::sleep_for(kDeviceRetry);
    }
  }

  common::Status clearServers(const NetworkInterface& iface) override { return revert(iface); }

  // The connection's own profile applied again, where it carries our
  // takeover; anything else is left as it is.
  common::Status revert(const NetworkInterface& iface) override {
    if (iface.name == kTunnelDeviceName) return common::ok();
    const std::string context = common::sprintf("NetworkManager: give %q its own DNS settings back", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    sd_bus* bus = held->get();
    auto applied = appliedConnection(bus, iface.name, context);
    if (!applied) {
      // Not active: the next activation applies its profile anyway.
      if (common::isNotFound(applied.error())) return common::ok();
      return common::fail(applied.error());
    }
    if (applied->keys.priority != kTakeoverPriority) return common::ok();
    auto device = devicePath(bus, iface.name);
    if (!device) return common::fail(device.error().wrap(context));
    CallError error;
    if (int rc = sd_bus_call_method(bus, kService, device->c_str(), kDeviceInterface, "Reapply", &error.error, nullptr,
                                    "a{sa{sv}}tu", 0, std::uint64_t{0}, 0u);
        rc < 0) {
      return common::fail(busError(context, rc, &error.error));
    }
    return common::ok();
  }

  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface& iface) override {
    const std::string context = common::sprintf("NetworkManager: read the DNS servers of %q", iface.name);
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    auto device = devicePath(held->get(), iface.name);
    if (!device) return common::fail(device.error().wrap(context));
    std::vector<IpAddress> out;
    if (auto v4 = ip4Servers(held->get(), *device); v4) {
      out = *v4;
    } else {
      return common::fail(v4.error().wrap(context));
    }
    if (auto v6 = ip6Servers(held->get(), *device); v6) {
      out.insert(out.end(), v6->begin(), v6->end());
    } else {
      return common::fail(v6.error().wrap(context));
    }
    return out;
  }

  // NetworkManager runs the link's DHCP client and never dropped its lease:
  // handing the link back brings the lease's servers at once.
  common::Status renewDhcpV4(const NetworkInterface&) override { return common::ok(); }

  bool ownerKeepsSettings(const NetworkInterface&) override { return true; }
  bool carriesTunnel() const override { return !resolver_.resolved; }

  void onOwnerRestarted(std::function<void()> callback) override {
    if (wake_fd_ >= 0) return;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;
    (void)tasks_.go("NetworkManager restart watch", [this, callback = std::move(callback)] { watch(callback); });
  }

 private:
  static bool isRetryable(const common::Error& error) { return error.is(common::ErrorKind::kNotFound); }

  // Waits until the resolver's view of the uplink is `servers` (behind
  // resolved: no servers of its own), or says what it still shows.
  common::Status waitForResolver(const NetworkInterface& iface, const std::vector<IpAddress>& servers,
                                 const std::string& context) {
    if (resolver_.backend == nullptr) return common::ok();
    const auto deadline = Clock::now() + kResolverWait;
    for (;;) {
      auto shown = resolver_.resolved ? resolver_.backend->staticServers(iface, kFamilyIPv4)
                                      : resolver_.backend->effectiveServers(iface);
      std::vector<IpAddress> v6;
      if (shown && resolver_.resolved) {
        auto six = resolver_.backend->staticServers(iface, kFamilyIPv6);
        if (!six) shown = common::fail(six.error());
        else v6 = *six;
      }
      if (shown && *shown == servers && v6.empty()) return common::ok();
      if (Clock::now() >= deadline) {
        if (!shown) return common::fail(shown.error().wrap(context + ": read what the resolver uses"));
        std::vector<IpAddress> all = *shown;
        all.insert(all.end(), v6.begin(), v6.end());
        return common::fail(common::sprintf("%s: the resolver still uses %v for %q after %d s", context, all, iface.name,
                                            static_cast<int>(kResolverWait.count())));
      }
      std::this_thread::sleep_for(kResolverRetry);
    }
  }

  static common::Result<std::string> devicePath(sd_bus* bus, const std::string& ifname) {
    CallError error;
    sd_bus_message* raw = nullptr;
    const int rc = sd_bus_call_method(bus, kService, kPath, kService, "GetDeviceByIpIface", &error.error, &raw, "s",
                                      ifname.c_str());
    if (rc < 0) {
      auto failure = busError(common::sprintf("no device %q", ifname), rc, &error.error);
      return common::fail(common::Error::withCause(failure.message(),
                                                   common::Error("no such device", common::ErrorKind::kNotFound)));
    }
    const Message reply(raw);
    const char* path = nullptr;
    if (int read = sd_bus_message_read(reply.get(), "o", &path); read < 0) {
      return common::fail(busError("read device path", read, nullptr));
    }
    return std::string(path);
  }

  static common::Result<AppliedConnection> appliedConnection(sd_bus* bus, const std::string& ifname,
                                                             std::string_view context) {
    auto device = devicePath(bus, ifname);
    if (!device) return common::fail(device.error().wrap(context));
    CallError error;
    sd_bus_message* raw = nullptr;
    const int rc = sd_bus_call_method(bus, kService, device->c_str(), kDeviceInterface, "GetAppliedConnection",
                                      &error.error, &raw, "u", 0u);
    if (rc < 0) {
      // A device that is not (yet) activated has nothing applied.
      auto failure = busError(context, rc, &error.error);
      return common::fail(common::Error::withCause(
          failure.message(), common::Error("no connection applied", common::ErrorKind::kNotFound)));
    }
    AppliedConnection applied;
    applied.reply.reset(raw);
    if (auto walked = walkConnection(raw, applied.keys, nullptr, nullptr); !walked) {
      return common::fail(walked.error().wrap(context));
    }
    if (int read = sd_bus_message_read(raw, "t", &applied.version); read < 0) {
      return common::fail(busError(context, read, nullptr));
    }
    return applied;
  }

  // Reapplies the link's active connection with `ours`; a connection that
  // already carries them is left alone.
  common::Status reapply(const std::string& ifname, const DnsKeys& ours, const std::string& context) {
    auto held = bus_.lock(context);
    if (!held) return common::fail(held.error());
    sd_bus* bus = held->get();
    auto applied = appliedConnection(bus, ifname, context);
    if (!applied) return common::fail(applied.error());
    if (applied->keys.priority == kTakeoverPriority && applied->keys.v4 == ours.v4) return common::ok();
    auto device = devicePath(bus, ifname);
    if (!device) return common::fail(device.error().wrap(context));
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(bus, &raw, kService, device->c_str(), kDeviceInterface, "Reapply");
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    const Message call(raw);
    if (auto rewound = check(sd_bus_message_rewind(applied->reply.get(), true), context); !rewound) return rewound;
    DnsKeys ignored;
    if (auto built = walkConnection(applied->reply.get(), ignored, call.get(), &ours); !built) {
      return common::fail(built.error().wrap(context));
    }
    rc = sd_bus_message_append(call.get(), "tu", applied->version, 0u);
    if (rc < 0) return common::fail(busError(context, rc, nullptr));
    CallError error;
    rc = sd_bus_call(bus, call.get(), 0, &error.error, nullptr);
    if (rc < 0) {
      auto failure = busError(context, rc, &error.error);
      // The connection changed between our read and the reapply: read it again.
      if (sd_bus_error_has_name(&error.error, "org.freedesktop.NetworkManager.Device.VersionIdMismatch")) {
        return common::fail(common::Error::withCause(failure.message(),
                                                     common::Error("changed meanwhile", common::ErrorKind::kNotFound)));
      }
      return common::fail(failure);
    }
    return common::ok();
  }

  // A property of the device that holds an object path ("/" for none).
  static common::Result<std::string> objectProperty(sd_bus* bus, const std::string& device, const char* property) {
    CallError error;
    sd_bus_message* raw = nullptr;
    if (int rc = sd_bus_get_property(bus, kService, device.c_str(), kDeviceInterface, property, &error.error, &raw, "o");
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
    auto path = objectProperty(bus, device, "Ip4Config");
    if (!path) return common::fail(path.error());
    if (*path == "/") return std::vector<IpAddress>{};
    CallError error;
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_get_property(bus, kService, path->c_str(), kIp4ConfigInterface, "NameserverData", &error.error, &raw,
                                 "aa{sv}");
    if (rc < 0) return common::fail(busError("read IPv4 name servers", rc, &error.error));
    const Message reply(raw);
    std::vector<IpAddress> out;
    if (auto ok = check(sd_bus_message_enter_container(raw, SD_BUS_TYPE_ARRAY, "a{sv}"), "read IPv4 name servers");
        !ok) {
      return common::fail(ok.error());
    }
    while ((rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_ARRAY, "{sv}")) > 0) {
      while ((rc = sd_bus_message_enter_container(raw, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if (rc = sd_bus_message_read(raw, "s", &key); rc < 0) break;
        if (std::string_view(key) == "address") {
          const char* text = nullptr;
          if (rc = sd_bus_message_read(raw, "v", "s", &text); rc < 0) break;
          if (auto parsed = parseAddress(text)) out.push_back(*parsed);
        } else if (rc = sd_bus_message_skip(raw, "v"); rc < 0) {
          break;
        }
        if (rc = sd_bus_message_exit_container(raw); rc < 0) break;
      }
      if (rc < 0 || (rc = sd_bus_message_exit_container(raw)) < 0) break;
    }
    if (rc < 0) return common::fail(busError("read IPv4 name servers", rc, nullptr));
    return out;
  }

  static common::Result<std::vector<IpAddress>> ip6Servers(sd_bus* bus, const std::string& device) {
    auto path = objectProperty(bus, device, "Ip6Config");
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
      if (size == 16) out.push_back(addressOf(kFamilyIPv6, data));
    }
    return out;
  }

  static int onStateChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t state = 0, before = 0, reason = 0;
    if (sd_bus_message_read(m, "uuu", &state, &before, &reason) < 0) return 0;
    if (state == kStateActivated) *static_cast<bool*>(userdata) = true;
    return 0;
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    if (after != nullptr && *after != '\0') *static_cast<bool*>(userdata) = true;
    return 0;
  }

  // True while NetworkManager is still starting: it brings back the
  // connections it had, then regenerates the tunnel's, which drops what was
  // reapplied until then.
  static bool starting(sd_bus* bus) {
    int startup = 1;  // sd-bus reads a boolean as an int
    if (sd_bus_get_property_trivial(bus, kService, kPath, kService, "Startup", nullptr, 'b', &startup) < 0) return true;
    return startup != 0;
  }

  // Its own connection, so a slow call of a takeover never delays the watch.
  // Once NetworkManager has a new owner, the takeover is applied again when
  // its start-up is complete (asked again at each bus event, else every
  // kDeviceRetry, for at most kStartupWait).
  void watch(const std::function<void()>& callback) {
    auto opened = openSystemBus();
    if (!opened) return;
    sd_bus* bus = opened->get();
    bool came_back = false;
    const std::string rule = common::sprintf(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='%s'",
        kService);
    if (sd_bus_add_match(bus, nullptr, rule.c_str(), &onOwnerChanged, &came_back) < 0) return;
    // A reactivated connection is applied from its profile again.
    if (sd_bus_match_signal(bus, nullptr, kService, nullptr, kDeviceInterface, "StateChanged", &onStateChanged,
                            &came_back) < 0) {
      return;
    }
    std::optional<Clock::time_point> pending;
    for (;;) {
      int rc = 0;
      while ((rc = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (rc < 0) return;
      if (came_back) {
        came_back = false;
        pending = Clock::now() + kStartupWait;
      }
      if (pending && (!starting(bus) || Clock::now() >= *pending)) {
        pending.reset();
        callback();
      }
      // Signals that arrived during the Startup read wait in sd-bus's queue,
      // which the descriptor no longer shows; sd-bus's timeout is then zero.
      std::uint64_t until = UINT64_MAX;
      const bool queued = sd_bus_get_timeout(bus, &until) >= 0 && until == 0;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_fd_, POLLIN, 0}};
      const int timeout = queued ? 0 : pending ? static_cast<int>(kDeviceRetry.count()) : -1;
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  SharedBus bus_;
  const NetworkManagerResolver resolver_;
  int wake_fd_ = -1;
  common::TaskGroup tasks_;
};

}  // namespace

common::Result<std::unique_ptr<ManagedDnsBackend>> makeNetworkManagerBackend(NetworkManagerResolver resolver,
                                                                           common::PanicReporter report) {
  auto bus = openSystemBus();
  if (!bus) return common::fail(bus.error().wrap("network_interface: NetworkManager"));
  return std::unique_ptr<ManagedDnsBackend>(std::make_unique<NetworkManagerBackend>(std::move(*bus), std::move(resolver), std::move(report)));
}

}  // namespace wardend::network_interface
