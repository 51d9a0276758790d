// The one fake of the OS seam for tests: tables the test fills, a record of
// the calls made, errno failures to inject, and a hand-driven change signal.
// Thread-safe: the watch loop reads it while the test changes it.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/network_interface/ipv6_binding.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface::testing {

// Each operation works on state_ under mu_. Read counts, route requests and neighbour families are
// recorded before the injected errno is looked at, so failed calls are on record as well; an
// injected errno then wins over whatever the tables hold.
class FakeOs : public OsNetwork {
 public:
  struct State {
    std::vector<LinkRow> links;
    std::vector<AddressRow> addresses;
    std::vector<Route> routes;
    std::vector<NeighbourRow> neighbours;
    // SSID by link name; a link missing here counts as not wireless.
    std::map<std::string, std::string> ssids;
    // errno to fail each operation with; 0 lets it succeed.
    int fail_links = 0;
    int fail_addresses = 0;
    int fail_routes = 0;
    int fail_add_route = 0;
    int fail_remove_route = 0;
    int fail_neighbours = 0;
    int fail_subscribe = 0;
    // What was asked of the system.
    int link_reads = 0;
    int route_reads = 0;
    // Every request passed to addRoute in order, also those refused; the routes that took effect
    // are in `routes`.
    std::vector<RouteRequest> added;
    std::vector<RouteRequest> removed;
    std::vector<std::uint16_t> neighbour_families;
    // True from a successful subscribe until the subscription is destroyed.
    bool subscribed = false;
  };

  // Runs `change` on the state under the fake's lock.
  void edit(const std::function<void(State&)>& change) {
    // The mutex is not recursive, so `change` must not call back into this fake, not even state()
    // or signal().
    std::scoped_lock lock(mu_);
    change(state_);
  }
  State state() const {
    std::scoped_lock lock(mu_);
    // A copy made under the lock: the caller can inspect it at leisure, but it does not follow
    // later changes.
    return state_;
  }
  // Delivers one change signal as the system would, when subscribed.
  void signal() {
    // The callback is copied under the lock and run after it is released, because a callback that
    // lists links or routes takes mu_ itself and would deadlock otherwise.
    std::function<void()> callback;
    {
      std::scoped_lock lock(mu_);
      callback = callback_;
    }
    if (callback) callback();
  }

  common::Result<std::vector<LinkRow>> listLinks() override {
    std::scoped_lock lock(mu_);
    ++state_.link_reads;
    if (state_.fail_links) return common::failErrno("RTM_GETLINK", state_.fail_links);
    return state_.links;
  }
  common::Result<std::vector<AddressRow>> listAddresses() override {
    std::scoped_lock lock(mu_);
    if (state_.fail_addresses) return common::failErrno("RTM_GETADDR", state_.fail_addresses);
    return state_.addresses;
  }
  common::Result<std::vector<Route>> listRoutes() override {
    std::scoped_lock lock(mu_);
    ++state_.route_reads;
    if (state_.fail_routes) return common::failErrno("RTM_GETROUTE", state_.fail_routes);
    return state_.routes;
  }
  // Behaves as the kernel's main table: one route per destination and metric.
  common::Status addRoute(const RouteRequest& request) override {
    std::scoped_lock lock(mu_);
    state_.added.push_back(request);
    if (state_.fail_add_route) return common::failErrno("RTM_NEWROUTE", state_.fail_add_route);
    Route route = routeOf(request);
    for (const Route& r : state_.routes) {
      // Next hop and interface are left out of the comparison. With a default route of metric 100
      // on link 2, another of metric 100 on link 3 gets EEXIST, while one of metric 200 is added
      // beside it.
      if (r.family == route.family && r.destination == route.destination &&
          r.prefix_length == route.prefix_length && r.metric == route.metric) {
        return common::failErrno("RTM_NEWROUTE", EEXIST);
      }
    }
    state_.routes.push_back(route);
    return common::ok();
  }
  common::Status removeRoute(const RouteRequest& request) override {
    std::scoped_lock lock(mu_);
    state_.removed.push_back(request);
    if (state_.fail_remove_route) return common::failErrno("RTM_DELROUTE", state_.fail_remove_route);
    Route wanted = routeOf(request);
    // The metric is not compared, so one request removes all rows that differ only in metric:
    // those of metric 100 and 200 with the same destination, next hop and link both go.
    auto erased = std::erase_if(state_.routes, [&](const Route& r) {
      return r.destination == wanted.destination && r.prefix_length == wanted.prefix_length &&
             r.next_hop == wanted.next_hop && r.interface_index == wanted.interface_index;
    });
    // No matching row answers ESRCH, as the kernel does when asked to delete a route it does not
    // have.
    if (erased == 0) return common::failErrno("RTM_DELROUTE", ESRCH);
    return common::ok();
  }
  common::Result<std::vector<NeighbourRow>> listNeighbours(std::uint16_t family) override {
    std::scoped_lock lock(mu_);
    // Lets a test check which families were asked for, and in what order.
    state_.neighbour_families.push_back(family);
    if (state_.fail_neighbours) return common::failErrno("RTM_GETNEIGH", state_.fail_neighbours);
    std::vector<NeighbourRow> rows;
    for (const auto& row : state_.neighbours) {
      // Rows of other families are left out without an error; if none match, the result is an
      // empty list and still a success.
      if (row.family == family) rows.push_back(row);
    }
    return rows;
  }
  common::Result<std::string> wirelessSSID(const std::string& link_name) override {
    std::scoped_lock lock(mu_);
    auto it = state_.ssids.find(link_name);
    // Stands for a link that has no wireless support. An entry with an empty SSID is different: it
    // is returned as a success.
    if (it == state_.ssids.end()) return common::failErrno("NL80211_CMD_GET_INTERFACE", EOPNOTSUPP);
    return it->second;
  }
  common::Result<std::unique_ptr<ChangeSubscription>> subscribe(std::function<void()> signal) override {
    std::scoped_lock lock(mu_);
    if (state_.fail_subscribe) return common::failErrno("NETLINK_ADD_MEMBERSHIP", state_.fail_subscribe);
    // There is a single callback slot, so a later subscription replaces the earlier callback. An
    // injected failure returns before this and leaves the slot as it was.
    callback_ = std::move(signal);
    state_.subscribed = true;
    return std::make_unique<Subscription>(*this);
  }

  // Turns a request into a table row, for addRoute to store and removeRoute to match. Addresses
  // are compared as text, so rows a test puts in by hand must be spelled as toString() writes them
  // or they will not match.
  static Route routeOf(const RouteRequest& request) {
    Route route;
    route.family = request.destination.address.family;
    route.destination = request.destination.address.toString();
    route.prefix_length = request.destination.length;
    route.next_hop = request.next_hop.toString();
    route.interface_index = static_cast<std::uint32_t>(request.link_index);
    // The fake uses the link index as the LUID too, as defaultRoute below does.
    route.interface_luid = static_cast<std::uint64_t>(request.link_index);
    route.metric = request.metric;
    route.protocol = request.protocol;
    return route;
  }

 private:
  // Ends the subscription when destroyed. It holds a reference, so the fake must outlive it, and
  // its destructor takes mu_, so it must not be destroyed inside edit().
  class Subscription : public ChangeSubscription {
   public:
    explicit Subscription(FakeOs& os) : os_(os) {}
    ~Subscription() override {
      std::scoped_lock lock(os_.mu_);
      os_.callback_ = nullptr;
      os_.state_.subscribed = false;
    }

   private:
    FakeOs& os_;
  };

  // Mutable so that the const state() can lock it.
  mutable std::mutex mu_;
  State state_;
  std::function<void()> callback_;
};

// The fake of the IPv6 seam: the kernel's per-link IPv6 switch (a link not
// listed does not exist), the block, errno failures to inject, and the calls.
class FakeIPv6 : public OsIPv6 {
 public:
  struct State {
    // Link name to whether the kernel runs IPv6 on it.
    std::map<std::string, bool> kernel_on;
    std::vector<std::string> blocked;
    int fail_kernel = 0;
    int fail_clear = 0;
    int fail_blocked = 0;
    int fail_set = 0;
    // Names passed to clearKernelIPv6Off, including calls that then failed.
    std::vector<std::string> cleared;
    // Counts attempts to write the block, failed ones too. Since DisableIPv6Binding writes nothing
    // for a link already blocked, an unchanged count shows that.
    int sets = 0;
  };

  void edit(const std::function<void(State&)>& change) {
    std::scoped_lock lock(mu_);
    change(state_);
  }
  State state() const {
    std::scoped_lock lock(mu_);
    return state_;
  }

  common::Result<bool> kernelIPv6On(const std::string& link) override {
    std::scoped_lock lock(mu_);
    if (state_.fail_kernel) return common::failErrno("read disable_ipv6", state_.fail_kernel);
    auto it = state_.kernel_on.find(link);
    if (it == state_.kernel_on.end()) return common::failErrno("open disable_ipv6 of " + link, ENOENT);
    return it->second;
  }
  common::Status clearKernelIPv6Off(const std::string& link) override {
    std::scoped_lock lock(mu_);
    state_.cleared.push_back(link);
    if (state_.fail_clear) return common::failErrno("write disable_ipv6", state_.fail_clear);
    auto it = state_.kernel_on.find(link);
    if (it == state_.kernel_on.end()) return common::failErrno("open disable_ipv6 of " + link, ENOENT);
    // From here kernelIPv6On answers true for the link, so a test sees the effect by reading it
    // back.
    it->second = true;
    return common::ok();
  }
  common::Result<std::vector<std::string>> blockedLinks() override {
    std::scoped_lock lock(mu_);
    if (state_.fail_blocked) return common::failErrno("list the block", state_.fail_blocked);
    return state_.blocked;
  }
  common::Status setBlockedLinks(const std::vector<std::string>& links) override {
    std::scoped_lock lock(mu_);
    ++state_.sets;
    if (state_.fail_set) return common::failErrno("write the block", state_.fail_set);
    // Replaces the whole list, as the seam asks; a failed write returns earlier and keeps the old
    // block.
    state_.blocked = links;
    return common::ok();
  }

 private:
  mutable std::mutex mu_;
  State state_;
};

// A link that is up, with an Ethernet-like address, named `name`.
inline LinkRow upLink(std::int32_t index, std::string name) {
  LinkRow link;
  link.index = index;
  link.name = std::move(name);
  // The last byte is the low eight bits of the index, so links get distinct addresses as long as
  // their indexes do not differ by a multiple of 256: 2 and 258 would share one.
  link.hardware_address = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(index)};
  link.type = 1;
  link.mtu = 1500;
  link.up = true;
  link.multicast = true;
  return link;
}

inline AddressRow addressRow(std::int32_t index, const std::string& text, std::uint8_t prefix) {
  // The text must be an address that parses, since the result is dereferenced unchecked.
  return {index, *parseAddress(text), prefix};
}

inline Route defaultRoute(std::uint32_t index, const std::string& next_hop, std::uint32_t metric) {
  Route route;
  // A colon occurs in IPv6 text only, so the next hop alone decides both the family and the
  // destination. Prefix length and protocol keep the defaults of Route.
  bool v4 = next_hop.find(':') == std::string::npos;
  route.family = v4 ? kFamilyIPv4 : kFamilyIPv6;
  route.destination = v4 ? "0.0.0.0" : "::";
  route.next_hop = next_hop;
  route.interface_luid = index;
  route.interface_index = index;
  route.metric = metric;
  return route;
}

}  // namespace wardend::network_interface::testing
