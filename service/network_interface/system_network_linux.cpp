// The system's network through rtnetlink (libnl-route) and nl80211 (libnl-genl).
// Same as:
//   ip -o link show; ip -o addr show                        listLinks, listAddresses
//   ip route show table main; ip -6 route show table main   listRoutes
//   ip route add 203.0.113.10/32 via 192.0.2.1 dev eth0 metric 5 proto 0x58   addRoute (NLM_F_EXCL)
//   ip route del 203.0.113.10/32 via 192.0.2.1 dev eth0     removeRoute
//   ip route add unreachable 10.42.0.0/16 metric 4242 proto 0x58   addRoute of an unreachable route
//   ip neigh show                                           listNeighbours
//   iw dev wlan0 link   (nl80211 GET_INTERFACE, attribute SSID)   wirelessSSID
//   ip monitor link address route                           subscribe
// Each call opens its own socket, so the backend is safe on any thread, and
// every request waits for the kernel's answer or ACK.
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/task.h"
#include "common/unique_fd_linux.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

namespace {

// These deleters let unique_ptr own libnl objects, so every early return on an error releases
// them. Freeing a socket also closes its descriptor.
struct SocketFree {
  void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
struct CacheFree {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheFree>;
struct MsgFree {
  void operator()(nl_msg* msg) const { nlmsg_free(msg); }
};
using Message = std::unique_ptr<nl_msg, MsgFree>;
// Routes and addresses are reference counted in libnl: put drops one reference, and the object
// goes away with the last one.
struct RouteFree {
  void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
struct AddrFree {
  void operator()(nl_addr* addr) const { nl_addr_put(addr); }
};

// libnl folds errno values into its own codes; these are the ones callers test.
int errnoOfNle(int nle) {
  // Takes the code with either sign, since libnl functions return it negated.
  switch (nle < 0 ? -nle : nle) {
    case NLE_EXIST: return EEXIST;
    case NLE_OBJ_NOTFOUND: return ENOENT;
    case NLE_PERM: return EPERM;
    case NLE_NOACCESS: return EACCES;
    case NLE_NOMEM: return ENOMEM;
    case NLE_NODEV: return ENODEV;
    case NLE_INVAL: return EINVAL;
    case NLE_BUSY: return EBUSY;
    case NLE_AGAIN: return EAGAIN;
    case NLE_OPNOTSUPP: return EOPNOTSUPP;
    case NLE_AF_NOSUPPORT: return EAFNOSUPPORT;
    case NLE_RANGE: return ERANGE;
    case NLE_NOADDR: return EADDRNOTAVAIL;
    // Here 0 means that no errno matches, not success. nlError then uses libnl's own text, and
    // requestAck substitutes EIO.
    default: return 0;
  }
}

common::Error nlError(std::string_view context, int nle) {
  if (int err = errnoOfNle(nle)) return common::Error::fromErrno(context, err);
  return common::Error(std::string(context) + ": " + nl_geterror(nle));
}

// Returns an open socket that the caller owns. If connecting fails, the allocated socket is freed
// on the way out.
common::Result<Socket> connect(int protocol) {
  Socket sock(nl_socket_alloc());
  if (!sock) return common::failErrno("nl_socket_alloc", ENOMEM);
  if (int rc = nl_connect(sock.get(), protocol); rc < 0) return common::fail(nlError("nl_connect", rc));
  return sock;
}

// The records use 23 for IPv6 where Linux has AF_INET6 as 10, so kernel values must pass through
// here before they are stored or compared. Other families keep their number.
std::uint16_t familyNumber(int af) {
  if (af == AF_INET) return kFamilyIPv4;
  if (af == AF_INET6) return kFamilyIPv6;
  return static_cast<std::uint16_t>(af);
}

// Anything that is not IPv4 becomes AF_INET6, so the argument must already be one of the two
// families.
int afOf(std::uint16_t family) { return family == kFamilyIPv4 ? AF_INET : AF_INET6; }

// An nl_addr of the family; one of length 0 (a default route's) reads as all zeros.
IpAddress toAddress(int af, const nl_addr* addr) {
  IpAddress out;
  if (af != AF_INET && af != AF_INET6) return out;
  out.family = familyNumber(af);
  if (addr == nullptr) return out;
  // The cap keeps the copy within the size of the family, and a shorter address leaves the
  // remaining bytes as they were initialised.
  std::size_t len = std::min<std::size_t>(nl_addr_get_len(addr), af == AF_INET ? 4 : 16);
  std::memcpy(out.bytes.data(), nl_addr_get_binary_addr(addr), len);
  return out;
}

std::vector<std::uint8_t> bytesOf(const nl_addr* addr) {
  // An object without such an address, for example a link with no hardware address, gives an empty
  // vector.
  if (addr == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(addr));
  return {data, data + nl_addr_get_len(addr)};
}

// The cast is unchecked, so T must be the type the cache holds. The objects belong to the cache,
// and the body must copy whatever it wants to keep.
template <class T, class F>
void forEach(nl_cache* cache, F&& body) {
  for (nl_object* obj = nl_cache_get_first(cache); obj != nullptr; obj = nl_cache_get_next(obj)) {
    body(reinterpret_cast<T*>(obj));
  }
}

// The kernel reports errors as negative errno values, so the sign is flipped: -17 is stored as 17,
// EEXIST. The argument must point to an int.
int captureError(sockaddr_nl*, nlmsgerr* err, void* arg) {
  *static_cast<int*>(arg) = -err->error;
  return NL_STOP;
}

// Sends the request and waits for the kernel's ACK; 0 or the kernel's errno.
int requestAck(nl_sock* sock, nl_msg* msg) {
  int kernel_errno = 0;
  // Records the kernel's exact number, because several errno values share one libnl code. The
  // handler points into this stack frame, so the socket must not be used for receiving again after
  // the function returns.
  nl_socket_modify_err_cb(sock, NL_CB_CUSTOM, captureError, &kernel_errno);
  // A libnl failure without a matching errno is reported as EIO, since 0 would read as success.
  if (int rc = nl_send_auto(sock, msg); rc < 0) return errnoOfNle(rc) != 0 ? errnoOfNle(rc) : EIO;
  int rc = nl_wait_for_ack(sock);
  // The kernel's own answer comes before the code derived from it.
  if (kernel_errno != 0) return kernel_errno;
  if (rc < 0) return errnoOfNle(rc) != 0 ? errnoOfNle(rc) : EIO;
  return 0;
}

std::unique_ptr<rtnl_route, RouteFree> routeFor(const RouteRequest& request) {
  int af = afOf(request.destination.address.family);
  std::size_t len = af == AF_INET ? 4 : 16;
  std::unique_ptr<rtnl_route, RouteFree> route(rtnl_route_alloc());
  rtnl_route_set_family(route.get(), static_cast<std::uint8_t>(af));
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_type(route.get(), request.unreachable ? RTN_UNREACHABLE : RTN_UNICAST);
  rtnl_route_set_protocol(route.get(), static_cast<std::uint8_t>(request.protocol));
  std::unique_ptr<nl_addr, AddrFree> dst(nl_addr_build(af, request.destination.address.bytes.data(), len));
  nl_addr_set_prefixlen(dst.get(), request.destination.length);
  rtnl_route_set_dst(route.get(), dst.get());
  if (request.unreachable) return route;
  rtnl_nexthop* hop = rtnl_route_nh_alloc();
  rtnl_route_nh_set_ifindex(hop, request.link_index);
  if (request.next_hop.valid() && !request.next_hop.isUnspecified()) {
    std::unique_ptr<nl_addr, AddrFree> gw(nl_addr_build(af, request.next_hop.bytes.data(), len));
    rtnl_route_nh_set_gateway(hop, gw.get());
  }
  rtnl_route_add_nexthop(route.get(), hop);
  return route;
}

// One row per next hop of a main-table route of either family; a multipath
// route is several rows, as the route tables of other systems list it.
void appendRoute(rtnl_route* route, std::vector<Route>& routes) {
  int af = rtnl_route_get_family(route);
  // The dump covers other tables too, such as the local table with the host's own addresses, and
  // those rows are dropped here.
  if ((af != AF_INET && af != AF_INET6) || rtnl_route_get_table(route) != RT_TABLE_MAIN) return;
  nl_addr* dst = rtnl_route_get_dst(route);
  Route base;
  base.family = familyNumber(af);
  base.destination = toAddress(af, dst).toString();
  base.prefix_length = static_cast<std::uint8_t>(dst ? nl_addr_get_prefixlen(dst) : 0);
  base.metric = rtnl_route_get_priority(route);
  base.protocol = rtnl_route_get_protocol(route);
  base.next_hop = IpAddress{familyNumber(af), {}}.toString();
  int hops = rtnl_route_get_nnexthops(route);
  // A route without next hops, such as a blackhole route, still gives one row, with interface
  // index and LUID 0.
  if (hops == 0) routes.push_back(base);
  for (int i = 0; i < hops; ++i) {
    rtnl_nexthop* hop = rtnl_route_nexthop_n(route, i);
    Route row = base;
    int ifindex = rtnl_route_nh_get_ifindex(hop);
    row.interface_index = static_cast<std::uint32_t>(ifindex);
    // The interface index also serves as the LUID, so lookups by LUID work with the rows of this
    // backend. Two hops through interfaces 3 and 4 give two rows with different keys.
    row.interface_luid = static_cast<std::uint64_t>(ifindex);
    if (nl_addr* gw = rtnl_route_nh_get_gateway(hop)) row.next_hop = toAddress(nl_addr_get_family(gw), gw).toString();
    routes.push_back(std::move(row));
  }
}

// Bounds one drain of the socket, so a flood cannot hold off the signal.
constexpr int kMaxReadsPerWake = 1024;

class LinuxSubscription : public ChangeSubscription {
 public:
  LinuxSubscription(Socket sock, common::UniqueFd wake_fd, std::function<void()> signal)
      : sock_(std::move(sock)), wake_fd_(std::move(wake_fd)), signal_(std::move(signal)) {
    thread_ = std::jthread([this] { run(); });
  }
  ~LinuxSubscription() override {
    std::uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  void run() {
    common::setCurrentThreadName("netif_signals");
    int fd = nl_socket_get_fd(sock_.get());
    std::vector<char> buf(64 * 1024);
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // One signal per drained batch: the watch loop debounces them anyway.
      bool changed = false;
      bool broken = false;
      for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n >= 0) {
          changed = true;
          continue;
        }
        // An overrun means lost notifications: signal, so the refresh re-reads everything.
        if (errno == ENOBUFS) changed = true;
        if (errno == EINTR || errno == ENOBUFS) continue;
        broken = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      if (changed || broken) signal_();
      if (broken) return;
    }
  }

  Socket sock_;
  common::UniqueFd wake_fd_;
  std::function<void()> signal_;
  // Declared last, so it is created after the members it uses and destroyed before them.
  std::jthread thread_;
};

class LinuxNetwork : public OsNetwork {
 public:
  common::Result<std::vector<LinkRow>> listLinks() override {
    auto sock = connect(NETLINK_ROUTE);
    if (!sock) return common::fail(sock.error());
    nl_cache* raw = nullptr;
    if (int rc = rtnl_link_alloc_cache(sock->get(), AF_UNSPEC, &raw); rc < 0) {
      return common::fail(nlError("RTM_GETLINK", rc));
    }
    // Takes ownership only after the check above, because raw is filled in only on success.
    Cache cache(raw);
    std::vector<LinkRow> rows;
    forEach<rtnl_link>(cache.get(), [&](rtnl_link* link) {
      LinkRow row;
      row.index = rtnl_link_get_ifindex(link);
      // libnl returns null for a missing name or alias, and a std::string must not be built from
      // null.
      row.name = rtnl_link_get_name(link) ? rtnl_link_get_name(link) : "";
      row.alias = rtnl_link_get_ifalias(link) ? rtnl_link_get_ifalias(link) : "";
      row.hardware_address = bytesOf(rtnl_link_get_addr(link));
      row.type = rtnl_link_get_arptype(link);
      row.mtu = rtnl_link_get_mtu(link);
      unsigned flags = rtnl_link_get_flags(link);
      // Needs both flags: an enabled Ethernet port with its cable unplugged has IFF_UP without
      // IFF_RUNNING and counts as down.
      row.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
      row.loopback = (flags & IFF_LOOPBACK) != 0;
      row.point_to_point = (flags & IFF_POINTOPOINT) != 0;
      row.multicast = (flags & IFF_MULTICAST) != 0;
      rows.push_back(std::move(row));
    });
    return rows;
  }

  common::Result<std::vector<AddressRow>> listAddresses() override {
    auto sock = connect(NETLINK_ROUTE);
    if (!sock) return common::fail(sock.error());
    nl_cache* raw = nullptr;
    if (int rc = rtnl_addr_alloc_cache(sock->get(), &raw); rc < 0) return common::fail(nlError("RTM_GETADDR", rc));
    Cache cache(raw);
    std::vector<AddressRow> rows;
    forEach<rtnl_addr>(cache.get(), [&](rtnl_addr* addr) {
      int af = rtnl_addr_get_family(addr);
      // Leaves only this callback, so the loop goes on with the next address.
      if (af != AF_INET && af != AF_INET6) return;
      // Uses the local address, which on a point-to-point link differs from the peer's.
      rows.push_back({rtnl_addr_get_ifindex(addr), toAddress(af, rtnl_addr_get_local(addr)),
                      static_cast<std::uint8_t>(rtnl_addr_get_prefixlen(addr))});
    });
    return rows;
  }

  // Parsed message by message rather than through a libnl cache: the cache's
  // duplicate checks cost most of the time on tables of thousands of routes.
  common::Result<std::vector<Route>> listRoutes() override {
    auto sock = connect(NETLINK_ROUTE);
    if (!sock) return common::fail(sock.error());
    std::vector<Route> routes;
    // Has no captures so that it converts to the C callback type; the vector travels through arg
    // instead.
    auto on_route = [](nl_msg* msg, void* arg) -> int {
      rtnl_route* route = nullptr;
      // A message that cannot be parsed is skipped and does not fail the whole listing.
      if (rtnl_route_parse(nlmsg_hdr(msg), &route) < 0) return NL_SKIP;
      appendRoute(route, *static_cast<std::vector<Route>*>(arg));
      // Parsing handed over a reference, which is dropped here. appendRoute has copied the values
      // by then.
      rtnl_route_put(route);
      return NL_OK;
    };
    nl_socket_modify_cb(sock->get(), NL_CB_VALID, NL_CB_CUSTOM, on_route, &routes);
    int kernel_errno = 0;
    nl_socket_modify_err_cb(sock->get(), NL_CB_CUSTOM, captureError, &kernel_errno);
    if (int rc = nl_rtgen_request(sock->get(), RTM_GETROUTE, AF_UNSPEC, NLM_F_DUMP); rc < 0) {
      return common::fail(nlError("RTM_GETROUTE", rc));
    }
    // Handles the dump's messages through on_route. On an error the rows gathered so far are
    // discarded, so callers do not get a partial table.
    if (int rc = nl_recvmsgs_default(sock->get()); rc < 0) {
      if (kernel_errno != 0) return common::failErrno("RTM_GETROUTE", kernel_errno);
      return common::fail(nlError("RTM_GETROUTE", rc));
    }
    return routes;
  }

  common::Status addRoute(const RouteRequest& request) override {
    return changeRoute(request, true);
  }

  common::Status removeRoute(const RouteRequest& request) override {
    return changeRoute(request, false);
  }

  common::Result<std::vector<NeighbourRow>> listNeighbours(std::uint16_t family) override {
    auto sock = connect(NETLINK_ROUTE);
    if (!sock) return common::fail(sock.error());
    nl_cache* raw = nullptr;
    if (int rc = rtnl_neigh_alloc_cache(sock->get(), &raw); rc < 0) return common::fail(nlError("RTM_GETNEIGH", rc));
    Cache cache(raw);
    std::vector<NeighbourRow> rows;
    int want = afOf(family);
    forEach<rtnl_neigh>(cache.get(), [&](rtnl_neigh* neigh) {
      int af = rtnl_neigh_get_family(neigh);
      // The cache is filled for all families, so the filter is applied here.
      if (af != want) return;
      NeighbourRow row;
      row.family = familyNumber(af);
      row.address = toAddress(af, rtnl_neigh_get_dst(neigh));
      row.link_index = rtnl_neigh_get_ifindex(neigh);
      row.hardware_address = bytesOf(rtnl_neigh_get_lladdr(neigh));
      row.state = static_cast<std::uint32_t>(rtnl_neigh_get_state(neigh));
      rows.push_back(std::move(row));
    });
    return rows;
  }

  common::Result<std::string> wirelessSSID(const std::string& link_name) override {
    unsigned index = if_nametoindex(link_name.c_str());
    if (index == 0) return common::failErrno("if_nametoindex", errno);
    Socket sock(nl_socket_alloc());
    if (!sock) return common::failErrno("nl_socket_alloc", ENOMEM);
    if (int rc = genl_connect(sock.get()); rc < 0) return common::fail(nlError("genl_connect", rc));
    // The numeric id of nl80211 is assigned at run time, so it is looked up by name on each call.
    // The lookup fails where the kernel has no nl80211.
    int family = genl_ctrl_resolve(sock.get(), NL80211_GENL_NAME);
    if (family < 0) return common::fail(nlError("nl80211", family));
    Message msg(nlmsg_alloc());
    if (!msg) return common::failErrno("nlmsg_alloc", ENOMEM);
    genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, NL80211_CMD_GET_INTERFACE, 0);
    nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, index);
    // Stays empty when the reply has no SSID attribute, as for an interface that is not connected;
    // that is a success and not an error.
    std::string ssid;
    nl_socket_modify_cb(
        sock.get(), NL_CB_VALID, NL_CB_CUSTOM,
        [](nl_msg* reply, void* arg) -> int {
          nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
          if (genlmsg_parse(nlmsg_hdr(reply), 0, attrs, NL80211_ATTR_MAX, nullptr) == 0 &&
              attrs[NL80211_ATTR_SSID] != nullptr) {
            const auto* data = static_cast<const char*>(nla_data(attrs[NL80211_ATTR_SSID]));
            // An SSID is raw bytes without a terminator, so its length must come from the
            // attribute.
            static_cast<std::string*>(arg)->assign(data, static_cast<std::size_t>(nla_len(attrs[NL80211_ATTR_SSID])));
          }
          return NL_OK;
        },
        &ssid);
    if (int err = requestAck(sock.get(), msg.get()); err != 0) {
      return common::failErrno("NL80211_CMD_GET_INTERFACE", err);
    }
    return ssid;
  }

  common::Result<std::unique_ptr<ChangeSubscription>> subscribe(std::function<void()> signal) override {
    Socket sock(nl_socket_alloc());
    if (!sock) return common::failErrno("nl_socket_alloc", ENOMEM);
    nl_socket_disable_seq_check(sock.get());
    if (int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0) return common::fail(nlError("nl_connect", rc));
    if (int rc = nl_socket_add_memberships(sock.get(), RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                                           RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, 0);
        rc < 0) {
      return common::fail(nlError("NETLINK_ADD_MEMBERSHIP", rc));
    }
    // A large buffer makes overruns rare; one that still happens becomes a signal.
    (void)nl_socket_set_buffer_size(sock.get(), 4 << 20, 0);
    common::UniqueFd wake_fd(eventfd(0, EFD_CLOEXEC));
    if (wake_fd.get() < 0) return common::failErrno("eventfd", errno);
    return std::make_unique<LinuxSubscription>(std::move(sock), std::move(wake_fd), std::move(signal));
  }

 private:
  common::Status changeRoute(const RouteRequest& request, bool add) {
    const char* call = add ? "RTM_NEWROUTE" : "RTM_DELROUTE";
    const IpAddress& dst = request.destination.address;
    // Mixed families are refused because routeFor uses the destination's length, 4 or 16 bytes,
    // for the next hop too. An unset next hop is allowed and means on-link.
    if (!dst.valid() || (request.next_hop.valid() && request.next_hop.family != dst.family)) {
      return common::failErrno(call, EINVAL);
    }
    auto sock = connect(NETLINK_ROUTE);
    if (!sock) return common::fail(sock.error());
    auto route = routeFor(request);
    // A delete request carries no metric and so matches whatever metric the route has.
    if (add) rtnl_route_set_priority(route.get(), request.metric);
    nl_msg* raw = nullptr;
    // NLM_F_EXCL makes the kernel answer EEXIST for a route already there, instead of changing it.
    int rc = add ? rtnl_route_build_add_request(route.get(), NLM_F_EXCL, &raw)
                 : rtnl_route_build_del_request(route.get(), 0, &raw);
    if (rc < 0) return common::fail(nlError(call, rc));
    Message msg(raw);
    if (int err = requestAck(sock->get(), msg.get()); err != 0) return common::failErrno(call, err);
    return common::ok();
  }
};

}  // namespace

// Opens a socket only to find out early whether rtnetlink is available. The probe closes on
// return, and the backend opens its own socket for each call.
common::Result<std::unique_ptr<OsNetwork>> makeSystemNetwork() {
  auto probe = connect(NETLINK_ROUTE);
  if (!probe) return common::fail(probe.error().wrap("network_interface: open rtnetlink"));
  return std::make_unique<LinuxNetwork>();
}

}  // namespace wardend::network_interface
