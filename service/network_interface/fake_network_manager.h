// A fake org.freedesktop.NetworkManager on a private bus daemon, for the
// NetworkManager backend's tests: devices by interface name with the
// connection applied to each (its StateFlags telling whether NetworkManager
// activated it or found it configured) and their IPv4 and IPv6 name
// servers; connection profiles added and activated with
// AddAndActivateConnection2, found by UUID and deleted; the activation's
// State and StateChanged; and a log of the calls. The fake serves on a
// thread of its own; its accessors may be called from any thread.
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

// Builds a bus service whose object paths carry its state: the number ending a path is a slot in a
// list, counted from 1. The constructor registers the vtables, takes the bus name and starts
// serving; tests then fill devices and profiles through the accessors, which lock the mutex of
// served_. For a call or property read, sd-bus asks a find function whether the path exists, and
// the handler then resolves the same path again to its slot. Connections arriving in calls are
// turned into text for comparison, while those a device shows are kept as sealed messages and
// copied into replies.
inline constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
// Values of State and StateChanged as the fake stores and sends them. 0 is not among them, which
// lets setActivationOutcome use it to mean that no outcome follows.
inline constexpr std::uint32_t kActivating = 1;
inline constexpr std::uint32_t kActivated = 2;
inline constexpr std::uint32_t kDeactivated = 4;

// Appends a connection (a{sa{sv}}) to a message.
using ConnectionWriter = std::function<int(sd_bus_message*)>;

// A connection as text: its settings in order, and each key's value as
// "<signature> <value>" under "<setting>.<key>".
struct ConnectionText {
  std::vector<std::string> settings;
  // Sorted by name, so two connections whose keys were sent in a different order still compare
  // equal, while a different order of settings does not. A key sent twice within a setting keeps
  // its last value.
  std::map<std::string, std::string> keys;
  bool operator==(const ConnectionText&) const = default;
};

// Found by GoogleTest through argument-dependent lookup, so a failed comparison prints the
// settings and keys as text instead of raw bytes.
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
  // Peeking gives 0 at the end of a container or message. The caller expects a value here, so that
  // counts as a malformed message and not as success with nothing rendered.
  if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
  if (type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_DICT_ENTRY ||
      type == SD_BUS_TYPE_VARIANT) {
    if ((rc = sd_bus_message_enter_container(m, type, contents)) < 0) return rc;
    // For a variant, the peeked contents are the signature of the value inside, which keeps a
    // string "1" ("s 1") apart from a number 1 ("u 1").
    if (type == SD_BUS_TYPE_VARIANT) out += std::string(contents) + " ";
    out += type == SD_BUS_TYPE_ARRAY ? "[" : type == SD_BUS_TYPE_STRUCT ? "(" : "";
    bool first = true;
    // With false as its second argument this asks about the container just entered, not the whole
    // message: 0 while members remain, positive at its end, negative on error. The error case
    // leaves the loop as well, hence the check after it.
    while ((rc = sd_bus_message_at_end(m, false)) == 0) {
      if (!first) out += type == SD_BUS_TYPE_DICT_ENTRY ? "=" : " ";
      first = false;
      if ((rc = renderValue(m, out)) < 0) return rc;
    }
    if (rc < 0) return rc;
    out += type == SD_BUS_TYPE_ARRAY ? "]" : type == SD_BUS_TYPE_STRUCT ? ")" : "";
    // Steps back out so that the next read starts behind this value; sd-bus refuses this while
    // members are still unread.
    return sd_bus_message_exit_container(m);
  }
  // One buffer large enough for the basic types handled here. sd-bus writes the type it is told,
  // so the switch must read back the member matching that same type; a D-Bus boolean is written as
  // a full int, not as a C++ bool.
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
      // std::to_string prints six decimals, so 1.5 is rendered as "1.500000".
      out += std::to_string(v.d);
      break;
    default:
      // Strings, object paths and signatures come back as a pointer into the message; appending
      // copies the text, so it outlives the message.
      out += v.s;
      break;
  }
  return 1;
}

// The connection the message's reading position is at.
inline ConnectionText connectionText(sd_bus_message* m) {
  ConnectionText text;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") < 0) return text;
  // Entering gives 0 when the array has no further entry, which ends the loop; a negative error
  // ends it too.
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}") > 0) {
    const char* setting = nullptr;
    if (sd_bus_message_read(m, "s", &setting) < 0) return text;
    text.settings.emplace_back(setting);
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return text;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* key = nullptr;
      std::string value;
      if (sd_bus_message_read(m, "s", &key) < 0 || renderValue(m, value) < 0) return text;
      // The value is a variant, so the text starts with its signature: connection.id set to "wg0"
      // is stored as "s wg0".
      text.keys[text.settings.back() + "." + key] = value;
      if (sd_bus_message_exit_container(m) < 0) return text;
    }
    // The first exit closes the array of keys, the second the dict entry of the setting. Both are
    // needed before the next setting can be entered.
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
  // Has an active connection at all; external: one NetworkManager only
  // found configured.
  bool active = true;
  // Adds 0x80 to the StateFlags of the device's own active connection.
  bool external = false;
  // Runs once, inside setDevice, and its output is kept for later calls. When left empty, the
  // device shows a connection with no settings.
  ConnectionWriter applied;
  std::vector<std::string> v4_nameservers;
  std::vector<std::string> v6_nameservers;
};

// A profile added through AddAndActivateConnection2, as text.
struct FakeProfile {
  // Empty in the slot of a deleted profile, which is how profiles() knows to skip it.
  std::string uuid;
  std::string device;  // the device path it was activated on
  ConnectionText settings;
  // The options argument as renderValue gives it, "[]" when the caller passed none.
  std::string options;
};

class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(const std::string& address) : served_(address) {
    // The tables are static because sd-bus keeps pointers to them after registration instead of
    // copying them.
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetDeviceByIpIface", "s", "o", &FakeNetworkManager::getDeviceByIpIface,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AddAndActivateConnection2", "a{sa{sv}}ooa{sv}", "ooa{sv}", &FakeNetworkManager::addAndActivate,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable settings[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetConnectionByUuid", "s", "o", &FakeNetworkManager::getConnectionByUuid,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable connection[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Delete", "", "", &FakeNetworkManager::deleteConnection, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable device[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetAppliedConnection", "u", "a{sa{sv}}t", &FakeNetworkManager::getAppliedConnection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("ActiveConnection", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_PROPERTY("Ip4Config", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_PROPERTY("Ip6Config", "o", &FakeNetworkManager::deviceProperty, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable active[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("StateFlags", "u", &FakeNetworkManager::activeProperty, 0, 0),
        SD_BUS_PROPERTY("State", "u", &FakeNetworkManager::activeProperty, 0, 0),
        SD_BUS_SIGNAL("StateChanged", "uu", 0),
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
    // The chain stops at the first failure, leaving ready() false and nothing served. The name is
    // requested last, so a client that sees it on the bus finds the objects already registered.
    if (bus == nullptr || sd_bus_add_object_vtable(bus, nullptr, kRoot, kNetworkManagerName, manager, this) < 0 ||
        // sd-bus takes no plain vtable beside a fallback one on the same path.
        sd_bus_add_fallback_vtable(bus, nullptr, kSettings, "org.freedesktop.NetworkManager.Settings", settings,
                                   nullptr, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kSettings, "org.freedesktop.NetworkManager.Settings.Connection",
                                   connection, &FakeNetworkManager::findProfile, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kDevices, "org.freedesktop.NetworkManager.Device", device,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kActives, "org.freedesktop.NetworkManager.Connection.Active", active,
                                   &FakeNetworkManager::findActive, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kIp4Configs, "org.freedesktop.NetworkManager.IP4Config", ip4,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_add_fallback_vtable(bus, nullptr, kIp6Configs, "org.freedesktop.NetworkManager.IP6Config", ip6,
                                   &FakeNetworkManager::findDevice, this) < 0 ||
        sd_bus_request_name(bus, kNetworkManagerName, 0) < 0) {
      return;
    }
    // Set before serving starts, so the serving thread never runs while this is being written.
    ready_ = true;
    served_.serve();
  }
  // The address of this object is handed to sd-bus as userdata, so a copy would not be the object
  // that the handlers reach.
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

  bool ready() const { return ready_; }

  // Adds the device, or replaces the one of that name.
  bool setDevice(FakeDevice given) {
    std::scoped_lock lock(served_.mutex());
    auto device = std::make_unique<Device>();
    // Done before the list is touched: if the connection cannot be written, the call returns false
    // and a device already there under that name stays as it was.
    if (!hold(device->applied, given.applied)) return false;
    device->given = std::move(given);
    for (auto& existing : devices_) {
      if (existing->given.iface == device->given.iface) {
        // Replaces within the same slot, so the device keeps its number and with it the paths a
        // client may already hold. Adding at the end would give it new ones.
        existing = std::move(device);
        return true;
      }
    }
    devices_.push_back(std::move(device));
    return true;
  }
  // A profile that is there already, as one a crashed run left.
  void addProfile(FakeProfile profile) {
    std::scoped_lock lock(served_.mutex());
    profiles_.push_back(std::move(profile));
  }

  // What each activation ends in: kActivated or kDeactivated, sent as
  // StateChanged after the call's reply; 0 leaves it activating.
  void setActivationOutcome(std::uint32_t state) {
    std::scoped_lock lock(served_.mutex());
    outcome_ = state;
  }
  // Runs inside each AddAndActivateConnection2, before it answers.
  void onActivation(std::function<void()> hook) {
    std::scoped_lock lock(served_.mutex());
    on_activation_ = std::move(hook);
  }

  // The profiles there now.
  std::vector<FakeProfile> profiles() {
    std::scoped_lock lock(served_.mutex());
    std::vector<FakeProfile> out;
    for (const auto& profile : profiles_) {
      if (!profile.uuid.empty()) out.push_back(profile);
    }
    return out;
  }
  std::vector<std::string> calls() { return served_.calls(); }

  static std::string devicePath(std::size_t number) { return std::string(kDevices) + "/" + std::to_string(number); }

 private:
  static constexpr const char* kRoot = "/org/freedesktop/NetworkManager";
  static constexpr const char* kSettings = "/org/freedesktop/NetworkManager/Settings";
  static constexpr const char* kDevices = "/org/freedesktop/NetworkManager/Devices";
  static constexpr const char* kActives = "/org/freedesktop/NetworkManager/ActiveConnection";
  static constexpr const char* kIp4Configs = "/org/freedesktop/NetworkManager/IP4Config";
  static constexpr const char* kIp6Configs = "/org/freedesktop/NetworkManager/IP6Config";
  // Activations of profiles are numbered from here, the devices' own below.
  static constexpr std::size_t kFirstActivation = 100;

  // What the test gave, beside its connection already written as a message. Held by pointer in
  // devices_, so its address stays the same when the list grows, and numberOfDevice can search by
  // address.
  struct Device {
    FakeDevice given;
    Message applied;
  };

  // Uses a method call that is never sent as a container for one connection. Sealing ends writing
  // and makes the message readable, which getAppliedConnection needs in order to copy from it.
  bool hold(Message& held, const ConnectionWriter& write) {
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_call(served_.get(), &raw, kNetworkManagerName, "/", "org.example.Hold", "Hold");
    // Takes ownership before any result is checked, so the message is released on the failure
    // paths too.
    held.reset(raw);
    if (rc >= 0 && write) rc = write(raw);
    if (rc >= 0 && !write) rc = sd_bus_message_append(raw, "a{sa{sv}}", 0u);
    // The counter is raised first, so serials start at 1; D-Bus does not allow 0 as a serial.
    if (rc >= 0) rc = sd_bus_message_seal(raw, ++cookie_, 0);
    return rc >= 0;
  }

  static FakeNetworkManager& self(void* userdata) { return *static_cast<FakeNetworkManager*>(userdata); }

  // The number at the end of a path under `prefix`, or 0.
  static std::size_t numberOf(std::string_view path, std::string_view prefix) {
    const std::string head = std::string(prefix) + "/";
    if (path.rfind(head, 0) != 0) return 0;
    const std::string number(path.substr(head.size()));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoul(number);
  }
  // A device's four objects share its number, so Devices/2, IP4Config/2, IP6Config/2 and
  // ActiveConnection/2 all lead to devices_[1]. Returns null for a number beyond the list, as for
  // ActiveConnection/101 with two devices.
  Device* deviceOfPath(const char* path) {
    for (const char* prefix : {kDevices, kIp4Configs, kIp6Configs, kActives}) {
      const std::size_t n = numberOf(path, prefix);
      if (n >= 1 && n <= devices_.size()) return devices_[n - 1].get();
    }
    return nullptr;
  }
  std::size_t numberOfDevice(const Device& device) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].get() == &device) return i + 1;
    }
    return 0;
  }

  // Returning 0 tells sd-bus that no such object exists, so handlers registered with this function
  // can use the result of deviceOfPath without a null check. What it hands on is the fake itself,
  // not the device, because the handlers look the device up again by path.
  static int findDevice(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    if (self(userdata).deviceOfPath(path) == nullptr) return 0;
    *found = userdata;
    return 1;
  }
  static int findActive(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    auto& fake = self(userdata);
    // Two ranges share this prefix: below kFirstActivation the number must be that of a device,
    // and from there on it must have an entry in activation_states_.
    const std::size_t n = numberOf(path, kActives);
    if (n == 0 || (n < kFirstActivation && fake.deviceOfPath(path) == nullptr) ||
        (n >= kFirstActivation && !fake.activation_states_.contains(n))) {
      return 0;
    }
    *found = userdata;
    return 1;
  }
  static int findProfile(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    auto& fake = self(userdata);
    const std::size_t n = numberOf(path, kSettings);
    if (n == 0 || n > fake.profiles_.size()) return 0;
    *found = userdata;
    return 1;
  }

  static int getDeviceByIpIface(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    const char* iface = nullptr;
    if (int rc = sd_bus_message_read(m, "s", &iface); rc < 0) return rc;
    for (const auto& device : fake.devices_) {
      if (device->given.iface == iface) {
        return sd_bus_reply_method_return(m, "o", devicePath(fake.numberOfDevice(*device)).c_str());
      }
    }
    // Setting the error also returns a negative errno, which makes sd-bus send it as the reply.
    return sd_bus_error_set(error, "org.freedesktop.NetworkManager.UnknownDevice",
                            "No device found for the requested iface.");
  }

  // Reads the arguments in signature order, refuses a known UUID, then stores the profile and
  // answers with its two paths. The first profile gets Settings/1 and ActiveConnection/101, the
  // second Settings/2 and ActiveConnection/102.
  static int addAndActivate(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    FakeProfile profile;
    profile.settings = connectionText(m);
    // Leaves the outer array that connectionText keeps open; without this the two object paths
    // could not be read.
    if (int rc = sd_bus_message_exit_container(m); rc < 0) return rc;
    const char* device = nullptr;
    const char* specific = nullptr;
    if (int rc = sd_bus_message_read(m, "oo", &device, &specific); rc < 0) return rc;
    if (int rc = renderValue(m, profile.options); rc < 0) return rc;
    profile.device = device;
    const auto uuid = profile.settings.keys.find("connection.uuid");
    // Rendered as "s <uuid>".
    if (uuid != profile.settings.keys.end() && uuid->second.starts_with("s ")) profile.uuid = uuid->second.substr(2);
    // Logged before the duplicate check, so refused calls show up in calls() too.
    fake.served_.log("AddAndActivateConnection2 " + profile.uuid);
    for (const auto& existing : fake.profiles_) {
      if (existing.uuid == profile.uuid) {
        return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Settings.UuidExists",
                                "A connection with this UUID exists already");
      }
    }
    // Runs after the UUID is accepted but before the profile is stored.
    if (fake.on_activation_) fake.on_activation_();
    fake.profiles_.push_back(std::move(profile));
    const std::size_t activation = kFirstActivation + fake.profiles_.size();
    fake.activation_states_[activation] = kActivating;
    const std::string settings = std::string(kSettings) + "/" + std::to_string(fake.profiles_.size());
    const std::string active = std::string(kActives) + "/" + std::to_string(activation);
    int rc = sd_bus_reply_method_return(m, "ooa{sv}", settings.c_str(), active.c_str(), 0u);
    // With outcome 0 the activation keeps the kActivating stored above and no signal is sent.
    if (rc < 0 || fake.outcome_ == 0) return rc;
    // Changed before the signal goes out, so State agrees with StateChanged for a client that
    // reads it on receiving the signal. The reply was queued first on the same connection, so the
    // client knows the active path by then.
    fake.activation_states_[activation] = fake.outcome_;
    return sd_bus_emit_signal(fake.served_.get(), active.c_str(), "org.freedesktop.NetworkManager.Connection.Active",
                              "StateChanged", "uu", fake.outcome_, 0u);
  }

  static int getConnectionByUuid(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    const char* uuid = nullptr;
    if (int rc = sd_bus_message_read(m, "s", &uuid); rc < 0) return rc;
    fake.served_.log(std::string("GetConnectionByUuid ") + uuid);
    for (std::size_t i = 0; i < fake.profiles_.size(); ++i) {
      if (fake.profiles_[i].uuid == uuid) {
        return sd_bus_reply_method_return(m, "o", (std::string(kSettings) + "/" + std::to_string(i + 1)).c_str());
      }
    }
    return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Settings.InvalidConnection",
                            "No connection with the UUID was found.");
  }

  // Later profiles keep their numbers: a deleted one leaves an empty slot.
  static int deleteConnection(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    const std::size_t n = numberOf(sd_bus_message_get_path(m), kSettings);
    // The index is in range because findProfile has already accepted this path.
    FakeProfile& profile = fake.profiles_[n - 1];
    fake.served_.log("Delete " + profile.uuid);
    // Clearing the slot rather than erasing it keeps the size of the list, from which
    // addAndActivate derives new numbers, so no path is handed out twice.
    profile = FakeProfile{};
    return sd_bus_reply_method_return(m, "");
  }

  static int deviceProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    Device& device = *fake.deviceOfPath(path);
    const std::string_view name(property);
    const char* prefix = name == "Ip4Config" ? kIp4Configs : name == "Ip6Config" ? kIp6Configs : kActives;
    const std::string object = std::string(prefix) + "/" + std::to_string(fake.numberOfDevice(device));
    // "/" is NetworkManager's way of saying that there is no such object; an inactive device gives
    // it for all three properties.
    return sd_bus_message_append(reply, "o", device.given.active ? object.c_str() : "/");
  }

  static int activeProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    const std::size_t n = numberOf(path, kActives);
    if (std::string_view(property) == "State") {
      const auto found = fake.activation_states_.find(n);
      // A device's own connection has no entry in the map and is reported as kActivated; only
      // activations made through addAndActivate carry a stored state.
      return sd_bus_message_append(reply, "u", found == fake.activation_states_.end() ? kActivated : found->second);
    }
    const Device* device = fake.deviceOfPath(path);
    const std::uint32_t external = device != nullptr && device->given.external ? 0x80 : 0;
    // An external device gives 0x84, any other 0x4. The activation of an added profile belongs to
    // no device here and gives 0x4 as well.
    return sd_bus_message_append(reply, "u", 0x4u | external);
  }

  static int nameserverData(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*) {
    const Device& device = *self(userdata).deviceOfPath(path);
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "a{sv}");
    for (const auto& server : device.given.v4_nameservers) {
      // Each server is a dictionary with one entry, "address", holding the text as the test gave
      // it. After a failed step the rest is skipped and the first error is returned.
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
      // Each IPv6 server goes out as its 16 raw bytes, unlike the IPv4 ones, which are sent as
      // text.
      if (rc >= 0) rc = sd_bus_message_append_array(reply, 'y', a.bytes.data(), 16);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  static int getAppliedConnection(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    Device& device = *fake.deviceOfPath(sd_bus_message_get_path(m));
    fake.served_.log("GetAppliedConnection " + device.given.iface);
    if (!device.given.active) {
      return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Device.NotActive", "Device is not activated");
    }
    sd_bus_message* raw = nullptr;
    int rc = sd_bus_message_new_method_return(m, &raw);
    const Message reply(raw);
    // An earlier call has moved the reading position to the end of the held message. Without going
    // back to the start, a second call for the same device would find nothing to copy.
    if (rc >= 0) rc = sd_bus_message_rewind(device.applied.get(), true);
    // With false, only the next complete value is copied, which is the whole a{sa{sv}}. The number
    // appended after it completes the declared reply signature "a{sa{sv}}t".
    if (rc >= 0) rc = sd_bus_message_copy(raw, device.applied.get(), false);
    if (rc >= 0) rc = sd_bus_message_append(raw, "t", std::uint64_t{1});
    if (rc >= 0) rc = sd_bus_send(nullptr, raw, nullptr);
    return rc;
  }

  bool ready_ = false;
  std::uint64_t cookie_ = 0;
  std::uint32_t outcome_ = kActivated;
  std::function<void()> on_activation_;
  // Slot i has number i + 1. Entries are replaced but never removed, so numbers stay valid for the
  // life of the fake.
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<FakeProfile> profiles_;
  // Keyed by activation number, 101 for the first profile. Entries remain after the profile is
  // deleted, so the active path still answers.
  std::map<std::size_t, std::uint32_t> activation_states_;
  // Declared last, so it is built after the state that the handlers use and destroyed before it.
  ServedBus served_;
};

}  // namespace wardend::network_interface::testing
