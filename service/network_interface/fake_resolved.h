// A fake org.freedesktop.resolve1 on a private bus daemon, for the resolved
// backend's tests and benchmark: per-link servers, global servers, and a log
// of the calls as they arrived on the bus. The fake serves on a thread of its
// own; its accessors may be called from any thread.
#pragma once

#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "service/network_interface/address.h"
#include "service/network_interface/private_bus.h"

namespace wardend::network_interface::testing {

// One server as resolved keeps it: the address family number and its bytes.
struct Server {
  // AF_INET or AF_INET6 as sent on the bus, not the kFamily constants of IpAddress.
  int af = 0;
  std::vector<std::uint8_t> bytes;
};

// Gives "<af>:<address>", such as "10:::1" for the IPv6 loopback. The family is set only when af
// and the number of bytes agree; otherwise it stays at its default and valid() decides whether
// "bad" is written.
inline std::string serverText(const Server& s) {
  IpAddress a;
  if (s.af == AF_INET && s.bytes.size() == 4) a.family = kFamilyIPv4;
  if (s.af == AF_INET6 && s.bytes.size() == 16) a.family = kFamilyIPv6;
  std::copy(s.bytes.begin(), s.bytes.end(), a.bytes.begin());
  return common::sprintf("%d:%s", s.af, a.valid() ? a.toString() : "bad");
}

// The fake resolve1, owning its name from the start: per-link servers,
// global servers, and a log of calls.
class FakeResolved {
 public:
  // Connects to the daemon at `address`, registers the objects, takes the name and starts the
  // thread. If a step fails, ready_ stays false and no thread runs, so tests check ready() before
  // use.
  explicit FakeResolved(const std::string& address) {
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", &FakeResolved::setLinkDNS, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", &FakeResolved::setLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", &FakeResolved::setLinkDefaultRoute, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("DNS", "a(iiay)", &FakeResolved::globalDNS, 0, 0),
        SD_BUS_VTABLE_END,
    };
    // One table for all link objects: registered as a fallback, it answers for any path below
    // ".../link" that findLink accepts. Both tables are static because sd-bus keeps pointers to
    // them.
    static const sd_bus_vtable link[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("DNS", "a(iay)", &FakeResolved::linkDNS, 0, 0),
        SD_BUS_VTABLE_END,
    };
    // Set up by hand because the address is that of a private daemon. The bus-client flag makes
    // sd-bus greet the daemon and get a unique name, which requesting a well-known name depends
    // on.
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      return;
    }
    // The name is requested last, so no client can find it before the objects are in place.
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                 manager, this) < 0 ||
        sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/resolve1/link", "org.freedesktop.resolve1.Link",
                                   link, &FakeResolved::findLink, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) < 0) {
      return;
    }
    ready_ = true;
    // Started once all setup on bus_ is done; from here until the join only this thread processes
    // the connection.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~FakeResolved() {
    // The thread must be gone before the bus is closed, since the loop uses it. It is not joinable
    // when the constructor returned early, but the bus still needs its release below.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }

  void setLink(int ifindex, std::vector<Server> servers) {
    std::scoped_lock lock(mu_);
    // Also makes the link's object exist on the bus, even with an empty list, because findLink
    // looks for the key and not for servers.
    links_[ifindex] = std::move(servers);
  }
  void setGlobal(std::vector<std::pair<int, Server>> servers) {
    std::scoped_lock lock(mu_);
    global_ = std::move(servers);
  }
  std::vector<std::string> calls() {
    std::scoped_lock lock(mu_);
    return calls_;
  }
  std::vector<std::string> linkServers(int ifindex) {
    std::scoped_lock lock(mu_);
    std::vector<std::string> out;
    // An index not seen before gets an empty entry here, and its object exists on the bus from
    // then on.
    for (const auto& s : links_[ifindex]) out.push_back(serverText(s));
    return out;
  }

 private:
  // Dispatches messages until asked to stop, or until the connection fails, which ends the thread.
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      int rc = 0;
      {
        std::scoped_lock lock(mu_);
        // The handlers run inside this call and so already hold mu_; a handler that locked it
        // again would deadlock.
        rc = sd_bus_process(bus_, nullptr);
      }
      if (rc < 0) return;
      // Waits without the lock so the accessors can get in. The limit is in microseconds, so a
      // stop request is noticed after about 50 ms at most. A positive rc skips the wait, as more
      // messages may be queued.
      if (rc == 0) (void)sd_bus_wait(bus_, 50'000);
    }
  }

  static FakeResolved& self(void* userdata) { return *static_cast<FakeResolved*>(userdata); }

  // Reads the whole message first and only then logs and stores, so a call whose body cannot be
  // read returns its error and leaves both the log and the links alone.
  static int setLinkDNS(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    std::int32_t ifindex = 0;
    if (int rc = sd_bus_message_read(m, "i", &ifindex); rc < 0) return rc;
    if (int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iay)"); rc < 0) return rc;
    std::vector<Server> servers;
    std::string logged;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iay") > 0) {
      Server s;
      if (int rc = sd_bus_message_read(m, "i", &s.af); rc < 0) return rc;
      const void* data = nullptr;
      std::size_t size = 0;
      if (int rc = sd_bus_message_read_array(m, 'y', &data, &size); rc < 0) return rc;
      s.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
      if (int rc = sd_bus_message_exit_container(m); rc < 0) return rc;
      // The text is made before the server is moved into the list, as its bytes are gone from `s`
      // afterwards.
      logged += (logged.empty() ? "" : " ") + serverText(s);
      servers.push_back(std::move(s));
    }
    if (int rc = sd_bus_message_exit_container(m); rc < 0) return rc;
    fake.calls_.push_back(common::sprintf("SetLinkDNS %d [%s]", ifindex, logged));
    // The index is not checked: a call for an unknown link creates it, where FakeNetworkd would
    // answer NoSuchLink.
    fake.links_[ifindex] = std::move(servers);
    return sd_bus_reply_method_return(m, "");
  }

  // Logged as "SetLinkDomains <ifindex> [<domain>:<routing only>...]".
  static int setLinkDomains(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    std::int32_t ifindex = 0;
    if (int rc = sd_bus_message_read(m, "i", &ifindex); rc < 0) return rc;
    if (int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sb)"); rc < 0) return rc;
    // Domains are kept only in the log; nothing else in the fake changes.
    std::string logged;
    const char* domain = nullptr;
    int routing = 0;
    while (sd_bus_message_read(m, "(sb)", &domain, &routing) > 0) {
      logged += common::sprintf("%s%s:%v", logged.empty() ? "" : " ", domain, routing != 0);
    }
    fake.calls_.push_back(common::sprintf("SetLinkDomains %d [%s]", ifindex, logged));
    return sd_bus_reply_method_return(m, "");
  }

  static int setLinkDefaultRoute(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& fake = self(userdata);
    std::int32_t ifindex = 0;
    // sd-bus stores a "b" as an int, so a bool here would be overrun.
    int enabled = 0;
    if (int rc = sd_bus_message_read(m, "ib", &ifindex, &enabled); rc < 0) return rc;
    fake.calls_.push_back(common::sprintf("SetLinkDefaultRoute %d %v", ifindex, enabled != 0));
    return sd_bus_reply_method_return(m, "");
  }

  static int appendServer(sd_bus_message* reply, const Server& s, const int* ifindex) {
    // The signature has to match the property being answered: "iiay" with a leading link index for
    // the global list, "iay" for a link's own. Each later step runs only while rc is not negative,
    // so the first error is the one returned.
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, ifindex != nullptr ? "iiay" : "iay");
    if (rc >= 0 && ifindex != nullptr) rc = sd_bus_message_append(reply, "i", *ifindex);
    if (rc >= 0) rc = sd_bus_message_append(reply, "i", s.af);
    if (rc >= 0) rc = sd_bus_message_append_array(reply, 'y', s.bytes.data(), s.bytes.size());
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  static int globalDNS(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    auto& fake = self(userdata);
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iiay)");
    for (const auto& [ifindex, s] : fake.global_) {
      // After an error the remaining servers are passed over and rc keeps that error for the
      // caller.
      if (rc >= 0) rc = appendServer(reply, s, &ifindex);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  static int linkDNS(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    auto& fake = self(userdata);
    const int ifindex = fake.indexOfPath(path);
    // Reads of the property are logged too, so a test can count how often the backend asked.
    fake.calls_.push_back(common::sprintf("Get DNS %s", path));
    int rc = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iay)");
    // findLink has already accepted this path, so the entry exists and the lookup adds none.
    for (const auto& s : fake.links_[ifindex]) {
      if (rc >= 0) rc = appendServer(reply, s, nullptr);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    return rc;
  }

  // Links resolved knows; others are unknown objects, as with the real one.
  static int findLink(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    auto& fake = self(userdata);
    const int ifindex = fake.indexOfPath(path);
    // Returning 0 tells sd-bus that there is no such object. For a known link the fake itself is
    // handed on as userdata, and linkDNS works out the index from the path again.
    if (ifindex <= 0 || !fake.links_.contains(ifindex)) return 0;
    *found = userdata;
    return 1;
  }

  // Decodes the last path element: ".../link/_33" holds the escaped label "3" and gives 3. A path
  // that does not fit, or a label that is not a number, gives 0, which findLink turns down.
  int indexOfPath(const char* path) const {
    char* label = nullptr;
    if (sd_bus_path_decode(path, "/org/freedesktop/resolve1/link", &label) <= 0) return 0;
    const int ifindex = std::atoi(label);
    // sd_bus_path_decode allocates the label and leaves it to the caller to free.
    free(label);
    return ifindex;
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  // Held by the serving loop while it dispatches, so the handlers run under it.
  std::mutex mu_;
  std::map<int, std::vector<Server>> links_;
  // The int is the link index sent ahead of each server in the manager's DNS property.
  std::vector<std::pair<int, Server>> global_;
  std::vector<std::string> calls_;
  // Declared last, so it is destroyed before the members its loop uses.
  std::jthread thread_;
};

// Shorthands for tests that build server lists; the bytes are in network order, as on the bus.
inline Server v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {AF_INET, {a, b, c, d}}; }
inline Server v6(std::string_view text) {
  // Text that does not parse raises no error here but yields the bytes of a default IpAddress. The
  // family is AF_INET6 whatever was parsed, so the text should be IPv6.
  const auto addr = parseAddress(text).value_or(IpAddress{});
  return {AF_INET6, std::vector<std::uint8_t>(addr.bytes.begin(), addr.bytes.end())};
}

}  // namespace wardend::network_interface::testing
