// A fake org.freedesktop.network1 on a private bus daemon, for the networkd
// backend's tests: links by index with the DNS servers their .network file
// and leases give, the runtime DNS, domains and default route that the bus
// calls set and RevertLinkDNS drops, DescribeLink's JSON of them (runtime
// servers replace the .network's, as networkd does), and a log of the calls.
// The fake serves on a thread of its own; its accessors may be called from
// any thread.
#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "service/network_interface/fake_resolved.h"
#include "service/network_interface/private_bus.h"

namespace wardend::network_interface::testing {

// The well-known name the fake asks for on the private daemon; a client that calls networkd by
// this name reaches the fake.
inline constexpr const char* kNetworkdName = "org.freedesktop.network1";

// One DNS server of a link as networkd knows it.
struct LinkDns {
  std::string address;
  std::string source;  // DescribeLink's ConfigSource: "static", "DHCPv4", "DHCPv6", "NDisc"
};

struct FakeLink {
  // The key under which setLink stores the link, and the number the bus calls pass as their first
  // argument.
  std::int32_t index = 0;
  // DescribeLink lists these in this order, after any runtime servers.
  std::vector<LinkDns> dns;
  // When set, DescribeLink answers this text as it is.
  std::optional<std::string> description;
};

// What the bus calls set on a link; unset: the .network file's.
struct LinkRuntime {
  std::optional<std::vector<std::string>> dns;      // "<family>:<address>"
  std::optional<std::vector<std::string>> domains;  // "~" before a routing-only domain
  std::optional<bool> default_route;
  // Compares all three settings together, so a test can check a whole link at once; an unset list
  // differs from one set to empty.
  bool operator==(const LinkRuntime&) const = default;
};

class FakeNetworkd {
 public:
  // Registers the manager object, takes the name and starts serving. Any failure on the way leaves
  // ready_ false and nothing served, so a test has to check ready() first.
  explicit FakeNetworkd(const std::string& address) : served_(address) {
    // Static because sd-bus keeps a pointer to the table instead of copying it; it has to outlive
    // the bus connection.
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", &FakeNetworkd::setLinkDNS, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", &FakeNetworkd::setLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", &FakeNetworkd::setLinkDefaultRoute, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RevertLinkDNS", "i", "", &FakeNetworkd::revertLinkDNS, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DescribeLink", "i", "s", &FakeNetworkd::describeLink, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = served_.get();
    // The object goes on the bus before the name is requested, so a client that sees the name
    // finds the methods already there. Passing `this` as userdata is what lets the static handlers
    // get back to the fake through self().
    if (bus == nullptr ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/network1", "org.freedesktop.network1.Manager", manager,
                                 this) < 0 ||
        sd_bus_request_name(bus, kNetworkdName, 0) < 0) {
      return;
    }
    ready_ = true;
    // Comes last, because handlers may run on the serving thread from here on and use the members.
    served_.serve();
  }
  FakeNetworkd(const FakeNetworkd&) = delete;
  FakeNetworkd& operator=(const FakeNetworkd&) = delete;

  bool ready() const { return ready_; }

  // Replaces the whole entry, so runtime settings made on an earlier link of the same index are
  // gone. The index is read out before the link is moved.
  void setLink(FakeLink link) {
    std::scoped_lock lock(served_.mutex());
    const auto index = link.index;
    links_[index] = Link{std::move(link), {}};
  }
  LinkRuntime runtime(std::int32_t index) {
    std::scoped_lock lock(served_.mutex());
    // Looking up an index that was never set adds an empty link under it, and linkOf then treats
    // that index as known.
    return links_[index].runtime;
  }
  std::vector<std::string> calls() { return served_.calls(); }

 private:
  struct Link {
    FakeLink given;
    LinkRuntime runtime;
  };

  static FakeNetworkd& self(void* userdata) { return *static_cast<FakeNetworkd*>(userdata); }

  // The link of the call's first argument, or null with networkd's error.
  Link* linkOf(sd_bus_message* m, std::int32_t& index, sd_bus_error* error, int& rc) {
    // A null result goes with a negative rc: either the read failed and index keeps the caller's
    // 0, or the index is unknown and sd_bus_error_setf returns a negative errno. The handlers can
    // therefore skip further parsing by testing rc alone.
    if ((rc = sd_bus_message_read(m, "i", &index)) < 0) return nullptr;
    auto it = links_.find(index);
    if (it != links_.end()) return &it->second;
    rc = sd_bus_error_setf(error, "org.freedesktop.network1.NoSuchLink", "Link %d not known", index);
    return nullptr;
  }

  static int setLinkDNS(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    std::int32_t index = 0;
    int rc = 0;
    Link* link = fake.linkOf(m, index, error, rc);
    std::vector<std::string> servers;
    if (rc >= 0) rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iay)");
    // Entering a struct returns 0 at the end of the array, which ends the loop with rc at 0 and
    // lets the array be closed below. A negative rc, from here or from a break, skips that and is
    // returned.
    while (rc >= 0 && (rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iay")) > 0) {
      Server s;
      const void* data = nullptr;
      std::size_t size = 0;
      if ((rc = sd_bus_message_read(m, "i", &s.af)) < 0) break;
      if ((rc = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) break;
      // The bytes belong to the message, so they are copied out before the handler moves on.
      s.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
      servers.push_back(serverText(s));
      rc = sd_bus_message_exit_container(m);
    }
    if (rc >= 0) rc = sd_bus_message_exit_container(m);
    // Logged before the error return, so a call for an unknown link or with a broken body shows up
    // too, with whatever servers were read until then.
    fake.served_.log(common::sprintf("SetLinkDNS %d %v", index, servers));
    if (link == nullptr || rc < 0) return rc;
    // An empty list still sets the optional: DescribeLink then leaves out the static servers and
    // has no runtime ones to show, unlike after RevertLinkDNS.
    link->runtime.dns = servers;
    return sd_bus_reply_method_return(m, "");
  }

  static int setLinkDomains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    std::int32_t index = 0;
    int rc = 0;
    Link* link = fake.linkOf(m, index, error, rc);
    std::vector<std::string> domains;
    if (rc >= 0) rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sb)");
    const char* name = nullptr;
    int route_only = 0;
    while (rc >= 0 && (rc = sd_bus_message_read(m, "(sb)", &name, &route_only)) > 0) {
      // The name points into the message and is copied here. A domain "example" with the flag set
      // is kept as "~example", without it as "example".
      domains.push_back((route_only != 0 ? "~" : "") + std::string(name));
    }
    if (rc >= 0) rc = sd_bus_message_exit_container(m);
    fake.served_.log(common::sprintf("SetLinkDomains %d %v", index, domains));
    if (link == nullptr || rc < 0) return rc;
    link->runtime.domains = domains;
    return sd_bus_reply_method_return(m, "");
  }

  static int setLinkDefaultRoute(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    std::int32_t index = 0;
    int rc = 0;
    // An int and not a bool, because sd-bus writes a whole int for the type "b".
    int on = 0;
    Link* link = fake.linkOf(m, index, error, rc);
    if (rc >= 0) rc = sd_bus_message_read(m, "b", &on);
    fake.served_.log(common::sprintf("SetLinkDefaultRoute %d %v", index, on != 0));
    if (link == nullptr || rc < 0) return rc;
    link->runtime.default_route = on != 0;
    return sd_bus_reply_method_return(m, "");
  }

  static int revertLinkDNS(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    std::int32_t index = 0;
    int rc = 0;
    Link* link = fake.linkOf(m, index, error, rc);
    fake.served_.log(common::sprintf("RevertLinkDNS %d", index));
    if (link == nullptr) return rc;
    // Unsets DNS, domains and default route together; the servers in `given` stay, so DescribeLink
    // shows the static ones again.
    link->runtime = {};
    return sd_bus_reply_method_return(m, "");
  }

  static std::string entryJson(const std::string& address, const std::string& source) {
    const auto a = parseAddress(address).value_or(IpAddress{});
    const bool four = a.family == kFamilyIPv4;
    std::string bytes;
    // An IPv4 address uses the first four bytes of the array, any other all sixteen. The bytes 10,
    // 0, 0, 1 become "10,0,0,1", numbers in a JSON array and not address text.
    for (std::size_t i = 0; i < (four ? 4u : 16u); ++i) bytes += (i == 0 ? "" : ",") + std::to_string(a.bytes[i]);
    return common::sprintf(R"({"Family":%d,"Address":[%s],"ConfigSource":"%s"})", four ? AF_INET : AF_INET6, bytes,
                           source);
  }

  static int describeLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& fake = self(userdata);
    std::int32_t index = 0;
    int rc = 0;
    Link* link = fake.linkOf(m, index, error, rc);
    fake.served_.log(common::sprintf("DescribeLink %d", index));
    if (link == nullptr) return rc;
    // Skips all building of JSON, so a test can feed the backend any text, including one that is
    // not valid JSON.
    if (link->given.description) return sd_bus_reply_method_return(m, "s", link->given.description->c_str());
    std::vector<std::string> entries;
    if (link->runtime.dns) {
      // Cuts the family off at the first colon only, since an IPv6 address has colons of its own:
      // "10:::1" gives "::1".
      for (const auto& server : *link->runtime.dns)
        entries.push_back(entryJson(server.substr(server.find(':') + 1), "runtime"));
    }
    for (const auto& server : link->given.dns) {
      // Runtime servers push out only the "static" entries. With one static and one DHCPv4 server
      // given and one runtime server set, the answer holds the runtime server and then the DHCPv4
      // one.
      if (!link->runtime.dns || server.source != "static") entries.push_back(entryJson(server.address, server.source));
    }
    std::string dns;
    for (const auto& entry : entries) dns += (dns.empty() ? "" : ",") + entry;
    const std::string json = common::sprintf(R"({"Index":%d,"DNS":[%s]})", index, dns);
    return sd_bus_reply_method_return(m, "s", json.c_str());
  }

  // Written only in the constructor, before serving starts, so ready() reads it without the lock.
  bool ready_ = false;
  std::map<std::int32_t, Link> links_;
  // Declared last, so it is built after links_ and destroyed before it.
  ServedBus served_;
};

}  // namespace wardend::network_interface::testing
