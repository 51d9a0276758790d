// A fake org.freedesktop.NetworkManager on a private bus daemon, for the
// NetworkManager backend's tests: devices by interface name with their
// connection's profile and the connection applied now (which Reapply
// replaces, version checked, or sets back to the profile when it carries no
// settings, as NetworkManager does), their IPv4 and IPv6 name servers, their
// StateChanged signal, the manager's Startup property, its bus name, and a
// log of the calls. The fake serves on a thread of its own; its accessors may
// be called from any thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format.h"
#include "service/network_interface/address.h"
#include "service/network_interface/private_bus.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface::testing {

inline constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
inline constexpr std::uint32_t kDeviceActivated = 100;
inline constexpr std::uint32_t kDeviceIpConfig = 70;

// Appends a connection (a{sa{sv}}) to a message.
using ConnectionWriter = std::function<int(sd_bus_message*)>;

// A connection as text: its settings in order, and each key's value as
// "<signature> <value>" under "<setting>.<key>".
struct ConnectionText {
  std::vector<std::string> settings;
  std::map<std::string, std::string> keys;
  bool operator==(const ConnectionText&) const = default;
};

inline void PrintTo(const ConnectionText& c, std::ostream* os) {
  *os << "settings:";
  for (const auto& s : c.settings) *os << ' ' << s;
  for (const auto& [key, value] : c.keys) *os << "\n  " << key << " = " << value;
}

// Renders the next complete value: arrays as [a b], structs as (a b), dict
// entries as k=v, variants as "<signature> <value>".
inline int renderValue(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  int rc = sd_bus_message_peek_type(m, &type, &contents);
  if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
  if (type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_DICT_ENTRY ||
      type == SD_BUS_TYPE_VARIANT) {
    if ((rc = sd_bus_message_enter_container(m, type, contents)) < 0) return rc;
    if (type == SD_BUS_TYPE_VARIANT) out += std::string(contents) + " ";
    out += type == SD_BUS_TYPE_ARRAY ? "[" : type == SD_BUS_TYPE_STRUCT ? "(" : "";
    bool first = true;
    while ((rc = sd_bus_message_at_end(m, false)) == 0) {
      if (!first) out += type == SD_BUS_TYPE_DICT_ENTRY ? "=" : " ";
      first = false;
      if ((rc = renderValue(m, out)) < 0) return rc;
    }
    if (rc < 0) return rc;
    out += type == SD_BUS_TYPE_ARRAY ? "]" : type == SD_BUS_TYPE_STRUCT ? ")" : "";
    return sd_bus_message_exit_container(m);
  }
  union {
    std::uint8_t y;
    int b;
    std::int16_t n;
    std::uint16_t q;
    std::int32_t i;
    std::uint32_t u;
    std::int64_t x;
    std::uint64_t t;
    double d;
    const char* s;
  } v{};
  if ((rc = sd_bus_message_read_basic(m, type, &v)) < 0) return rc;
  switch (type) {
    case 'y':
      out += std::to_string(v.y);
      break;
    case 'b':
      out += v.b != 0 ? "true" : "false";
      break;
    case 'n':
      out += std::to_string(v.n);
      break;
    case 'q':
      out += std::to_string(v.q);
      break;
    case 'i':
      out += std::to_string(v.i);
      break;
    case 'u':
      out += std::to_string(v.u);
      break;
    case 'x':
      out += std::to_string(v.x);
      break;
    case 't':
      out += std::to_string(v.t);
      break;
    case 'd':
      out += std::to_string(v.d);
      break;
    default:
      out += v.s;
      break;
  }
  return 1;
}

// The connection the message's reading position is at.
inline ConnectionText connectionText(sd_bus_message* m) {
  ConnectionText text;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") < 0) return text;
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}") > 0) {
    const char* setting = nullptr;
    if (sd_bus_message_read(m, "s", &setting) < 0) return text;
    text.settings.emplace_back(setting);
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return text;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* key = nullptr;
      std::string value;
      if (sd_bus_message_read(m, "s", &key) < 0 || renderValue(m, value) < 0) return text;
      text.keys[text.settings.back() + "." + key] = value;
      if (sd_bus_message_exit_container(m) < 0) return text;
    }
    if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return text;
  }
  return text;
}

// An IPv4 server as NetworkManager carries it in an "au": network byte order.
inline std::uint32_t nmPackedIPv4(const std::string& text) {
  const auto a = parseAddress(text).value_or(IpAddress{});
  std::uint32_t packed = 0;
  std::memcpy(&packed, a.bytes.data(), 4);
  return packed;
}

// IPv4 servers in an "au", rendered as renderValue does.
inline std::string nmIPv4List(const std::vector<std::string>& servers) {
  std::string out = "au [";
  for (const auto& text : servers) out += (out.back() == '[' ? "" : " ") + std::to_string(nmPackedIPv4(text));
  return out + "]";
}

// One device as the fake shows it.
struct FakeDevice {
  std::string iface;
  bool managed = true;
  std::uint32_t state = kDeviceActivated;
  // When positive: reads of the applied connection that still find it in
  // `state`, the last of them finding it activated.
  int activated_at_applied_read = 0;
  // Lookups by name that fail before the device is there (-1: all of them).
  int missing_lookups = 0;
  // Reapplies that meet a connection changed since it was read.
  int changed_before_reapply = 0;
  ConnectionWriter profile;
  // What is applied now when it is not the profile.
  ConnectionWriter applied;
  std::vector<std::string> v4_nameservers;
  std::vector<std::string> v6_nameservers;
};

struct FakeNetworkManagerOptions {
  bool starting = false;  // the Startup property
  bool replace = false;   // takes the name from an instance that holds it
};

class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(const std::string& address, FakeNetworkManagerOptions options = {})
      : startup_(options.starting), served_(address) {
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetDeviceByIpIface", "s", "o", &FakeNetworkManager::getDeviceByIpIface,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Startup", "b", &FakeNetworkManager::startupProperty, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable device[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetAppliedConnection", "u", "a{sa{sv}}t", &FakeNetworkManager::getAppliedConnection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Reapply", "a{sa{sv}}tu", "", &FakeNetworkManager::reapply, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Managed", "b", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_SIGNAL("StateChanged", "uuu", 0),
        SD_BUS_PROPERTY("ActiveConnection", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_PROPERTY("Ip4Config", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_PROPERTY("Ip6Config", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable ip4[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("NameserverData", "aa{sv}", &FakeNetworkManager::nameserverData, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable ip6[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Nameservers", "aay", &FakeNetworkManager::nameservers, 0, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = served_.get();
    if (bus == nullptr || sd_bus_add_object_vtable(bus, nullptr, kRoot, kNetworkManagerName, manager, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kDevices, "org.freedesktop.NetworkManager.Device", device,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kIp4Configs, "org.freedesktop.NetworkManager.IP4Config", ip4,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kIp6Configs, "org.freedesktop.NetworkManager.IP6Config", ip6,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_request_name(bus, kNetworkManagerName, nameFlags(options.replace)) < 0) {
      return;
    }
    ready_ = true;
    served_.serve();
  }
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

  bool ready() const { return ready_; }

  // Adds the device, or replaces the one of that name (its connection at
  // version 1 again).
  bool setDevice(FakeDevice given) {
    std::scoped_lock lock(served_.mutex());
    auto device = std::make_unique<Device>();
    if (!hold(device->profile, given.profile) ||
        !hold(device->applied, given.applied ? given.applied : given.profile)) {
      return false;
    }
    device->given = std::move(given);
    for (auto& existing : devices_) {
      if (existing->given.iface == device->given.iface) {
        existing = std::move(device);
        return true;
      }
    }
    devices_.push_back(std::move(device));
    return true;
  }

  // With `restart_when_asked`, the next read of Startup gives up the name
  // and takes it again before it answers: a restart at the moment the
  // reader asks.
  void setStartup(bool starting, bool restart_when_asked = false) {
    std::scoped_lock lock(served_.mutex());
    startup_ = starting;
    restart_when_asked_ = restart_when_asked;
  }
  // The next read of Startup sends the device's StateChanged to `state`
  // before it answers: a device that changes while the reader asks.
  void setStartupChangingState(bool starting, const std::string& iface, std::uint32_t state) {
    std::scoped_lock lock(served_.mutex());
    startup_ = starting;
    change_when_asked_ = {iface, state};
  }
  // Sends the device's StateChanged signal (new state, old state, reason).
  bool emitStateChanged(const std::string& iface, std::uint32_t state) {
    std::scoped_lock lock(served_.mutex());
    return sendStateChanged(iface, state) >= 0;
  }
  bool releaseName() {
    std::scoped_lock lock(served_.mutex());
    return sd_bus_release_name(served_.get(), kNetworkManagerName) >= 0;
  }
  bool requestName() {
    std::scoped_lock lock(served_.mutex());
    return sd_bus_request_name(served_.get(), kNetworkManagerName, nameFlags(false)) >= 0;
  }

  // The device's applied connection now.
  ConnectionText connection(const std::string& iface) { return textOf(iface, &Device::applied); }
  // The device's profile.
  ConnectionText profile(const std::string& iface) { return textOf(iface, &Device::profile); }

  std::vector<std::string> calls() { return served_.calls(); }
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) { return served_.waitFor(done); }

 private:
  static constexpr const char* kRoot = "/org/freedesktop/NetworkManager";
  static constexpr const char* kDevices = "/org/freedesktop/NetworkManager/Devices";
  static constexpr const char* kIp4Configs = "/org/freedesktop/NetworkManager/IP4Config";
  static constexpr const char* kIp6Configs = "/org/freedesktop/NetworkManager/IP6Config";

  // Messages whose first argument is a connection.
  struct Device {
    FakeDevice given;
    Message profile;
    Message applied;
    std::uint64_t version = 1;
  };

  bool hold(Message& held, const ConnectionWriter& write) {
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(served_.get(), &raw, kNetworkManagerName, "/", "org.example.Hold", "Hold");
    held.reset(raw);
    if (rc >= 0 && write) rc = write(raw);
    if (rc >= 0) rc = sd_bus_message_seal(raw, ++cookie_, 0);
    return rc >= 0;
  }

  ConnectionText textOf(const std::string& iface, Message Device::* which) {
    std::scoped_lock lock(served_.mutex());
    for (const auto& device : devices_) {
      if (device->given.iface != iface) continue;
      sd_bus_message* m = ((*device).*which).get();
      if (sd_bus_message_rewind(m, true) < 0) return {};
      return connectionText(m);
    }
    return {};
  }

  // Called with the mutex held.
  int sendStateChanged(const std::string& iface, std::uint32_t state) {
    for (const auto& device : devices_) {
      if (device->given.iface != iface) continue;
      served_.log(common::sprintf("StateChanged %s %d", iface, state));
      const std::uint32_t before = device->given.state;
      device->given.state = state;
      return sd_bus_emit_signal(served_.get(), pathOf(kDevices, *device).c_str(),
                                "org.freedesktop.NetworkManager.Device", "StateChanged", "uuu", state, before, 0u);
    }
    return -ENODEV;
  }

  static std::uint64_t nameFlags(bool replace) {
    return SD_BUS_NAME_ALLOW_REPLACEMENT | (replace ? SD_BUS_NAME_REPLACE_EXISTING : 0);
  }

  static FakeNetworkManager& self(void* userdata) { return *static_cast<FakeNetworkManager*>(userdata); }

  // Object paths end in the device's number, its place in devices_ plus one.
  Device* deviceOfPath(const char* path) {
    for (const char* prefix : {kDevices, kIp4Configs, kIp6Configs}) {
      const std::string_view p(path);
      const std::string head = std::string(prefix) + "/";
      if (p.rfind(head, 0) != 0) continue;
      const std::string number(p.substr(head.size()));
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      const std::size_t n = std::stoul(number);
      return n >= 1 && n <= devices_.size() ? devices_[n - 1].get() : nullptr;
    }
    return nullptr;
  }
  std::string pathOf(const char* prefix, const Device& device) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].get() == &device) return std::string(prefix) + "/" + std::to_string(i + 1);
    }
    return "/";
  }

  static int findDevice(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    if (self(userdata).deviceOfPath(path) == nullptr) return 0;
    *found = userdata;
    return 1;
  }

  static int getDeviceByIpIface(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    const char* iface = nullptr;
    if (int rc = sd_bus_message_read(m, "s", &iface); rc < 0) return rc;
    fake.served_.log(std::string("GetDeviceByIpIface ") + iface);
    for (const auto& device : fake.devices_) {
      if (device->given.iface != iface) continue;
      if (device->given.missing_lookups != 0) {
        if (device->given.missing_lookups > 0) --device->given.missing_lookups;
        break;
      }
      return sd_bus_reply_method_return(m, "o", fake.pathOf(kDevices, *device).c_str());
    }
    return sd_bus_error_set(error, "org.freedesktop.NetworkManager.UnknownDevice",
                            "No device found for the requested iface.");
  }

  static int startupProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*) {
    auto& fake = self(userdata);
    fake.served_.log("Get Startup");
    if (fake.restart_when_asked_) {
      fake.restart_when_asked_ = false;
      sd_bus* bus = fake.served_.get();
      if (int rc = sd_bus_release_name(bus, kNetworkManagerName); rc < 0) return rc;
      if (int rc = sd_bus_request_name(bus, kNetworkManagerName, nameFlags(false)); rc < 0) return rc;
    }
    if (fake.change_when_asked_) {
      const auto [iface, state] = *fake.change_when_asked_;
      fake.change_when_asked_.reset();
      if (int rc = fake.sendStateChanged(iface, state); rc < 0) return rc;
    }
    return sd_bus_message_append(reply, "b", static_cast<int>(fake.startup_));
  }

  static int deviceProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    Device& device = *fake.deviceOfPath(path);
    const std::string_view name(property);
    if (name == "Managed") return sd_bus_message_append(reply, "b", static_cast<int>(device.given.managed));
    const bool active = device.given.state == kDeviceActivated;
    const char* prefix = name == "Ip4Config"   ? kIp4Configs
                         : name == "Ip6Config" ? kIp6Configs
                                               : "/org/freedesktop/NetworkManager/ActiveConnection";
    return sd_bus_message_append(reply, "o", active ? fake.pathOf(prefix, device).c_str() : "/");
  }

  static int nameserverData(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*) {
    const Device& device = *self(userdata).deviceOfPath(path);
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "a{sv}");
    for (const auto& server : device.given.v4_nameservers) {
      if (rc >= 0) rc = sd_bus_message_append(reply, "a{sv}", 1u, "address", "s", server.c_str());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  static int nameservers(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
    const Device& device = *self(userdata).deviceOfPath(path);
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "ay");
    for (const auto& server : device.given.v6_nameservers) {
      const auto a = parseAddress(server).value_or(IpAddress{});
      if (rc >= 0) rc = sd_bus_message_append_array(reply, 'y', a.bytes.data(), 16);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  static int notActive(sd_bus_error* error) {
    return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Device.NotActive", "Device is not activated");
  }

  static int getAppliedConnection(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    Device& device = *fake.deviceOfPath(sd_bus_message_get_path(m));
    fake.served_.log("GetAppliedConnection " + device.given.iface);
    if (device.given.activated_at_applied_read > 0 && --device.given.activated_at_applied_read == 0) {
      device.given.state = kDeviceActivated;
    }
    if (device.given.state != kDeviceActivated) return notActive(error);
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_return(m, &raw);
    const Message reply(raw);
    if (rc >= 0) rc = sd_bus_message_rewind(device.applied.get(), true);
    if (rc >= 0) rc = sd_bus_message_copy(raw, device.applied.get(), false);
    if (rc >= 0) rc = sd_bus_message_append(raw, "t", device.version);
    if (rc >= 0) rc = sd_bus_send(nullptr, raw, nullptr);
    return rc;
  }

  static int reapply(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    Device& device = *fake.deviceOfPath(sd_bus_message_get_path(m));
    std::uint64_t version = 0;
    std::uint32_t flags = 0;
    int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    const bool empty = rc >= 0 && sd_bus_message_at_end(m, false) > 0;
    if (rc >= 0) rc = sd_bus_message_rewind(m, true);
    if (rc >= 0) rc = sd_bus_message_skip(m, "a{sa{sv}}");
    if (rc >= 0) rc = sd_bus_message_read(m, "tu", &version, &flags);
    if (rc < 0) return rc;
    fake.served_.log(common::sprintf("Reapply %s version %d flags %d%s", device.given.iface, version, flags,
                                     empty ? " with no settings" : ""));
    if (device.given.state != kDeviceActivated) return notActive(error);
    if (device.given.changed_before_reapply > 0) {
      --device.given.changed_before_reapply;
      ++device.version;
    }
    if (version != 0 && version != device.version) {
      return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Device.VersionIdMismatch",
                              "Reapply failed: version id mismatch");
    }
    // No settings: the profile's own, as NetworkManager takes them.
    device.applied.reset(sd_bus_message_ref(empty ? device.profile.get() : m));
    ++device.version;
    return sd_bus_reply_method_return(m, "");
  }

  bool ready_ = false;
  bool startup_ = false;
  bool restart_when_asked_ = false;
  std::optional<std::pair<std::string, std::uint32_t>> change_when_asked_;
  std::uint64_t cookie_ = 0;
  std::vector<std::unique_ptr<Device>> devices_;
  ServedBus served_;
};

}  // namespace wardend::network_interface::testing
