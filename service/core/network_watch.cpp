// The service's consumer of the change manager's events: logs the picture of
// adapters and routes, identifies the gateway on each primary change, and
// reconciles the tunnel to the saved request.
#include "service/core/network_watch.h"

#include "service/logging/logging.h"
#include "service/network_interface/gateway_identity.h"
#include "service/network_interface/route.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::ErrorLogf;
using logging::Infof;

namespace {

void logPrimary(std::string_view prefix, const std::optional<ni::NetworkInterface>& iface) {
  if (iface) {
    Infof("%s: %s (%s)", prefix, iface->display_name, iface->id);
  } else {
    Infof("%s: <none>", prefix);
  }
}

void logRouteChange(std::string_view prefix, const ni::RouteChange& change) {
  Infof("%s %s/%d via %s on %s metric=%d", prefix, change.route.destination,
        static_cast<int>(change.route.prefix_length), change.route.next_hop,
        change.interface ? change.interface->display_name : std::string("<unknown>"), change.route.metric);
}

void logInitialNetworkInterfaces(const std::vector<ni::NetworkInterface>& snapshot) {
  Infof("net_iface: initial snapshot of network interfaces (%d adapters)", snapshot.size());
  struct Group {
    const char* title;
    bool shell_visible;
    bool filter;
  };
  const Group groups[] = {
      {"Shell-visible (if/ipconfig), non-filter interfaces", true, false},
      {"Shell-visible (if/ipconfig) filter interfaces", true, true},
      {"Hidden, non-filter interfaces", false, false},
      {"Hidden filter interfaces", false, true},
  };
  for (const Group& group : groups) {
    Infof("net_iface: %s", group.title);
    bool any = false;
    for (const auto& iface : snapshot) {
      if (iface.is_shell_visible != group.shell_visible || iface.is_filter_iface != group.filter) continue;
      any = true;
      Infof("net_iface:   - %s (%s) IPs=%v Up=%v Loopback=%v P2P=%v Multicast=%v MTU=%d", iface.display_name,
            iface.id, iface.ip_addresses, iface.is_up, iface.is_loopback, iface.is_point_to_point,
            iface.is_multicast, iface.mtu);
    }
    if (!any) Infof("net_iface:   <none>");
  }
}

// SSID, or "Wired Network", then " using MAC " and the MAC; empty without a MAC.
std::string gatewayLabel(const std::string& ssid, const std::string& mac) {
  if (mac.empty()) return "";
  return (ssid.empty() ? std::string("Wired Network") : ssid) + " using MAC " + mac;
}

}  // namespace

NetworkWatch::NetworkWatch(NetworkMaker makeNetwork, NetworkWatchCallbacks callbacks, common::PanicReporter report)
    : make_network_(std::move(makeNetwork)), callbacks_(std::move(callbacks)), manager_tasks_(std::move(report)) {}

void NetworkWatch::start(common::TaskGroup& loopTasks, std::stop_token stop) {
  auto os = make_network_ ? make_network_() : ni::makeSystemNetwork();
  if (!os) {
    ErrorLogf("net_iface: failed to create network manager: %v", os.error());
    return;
  }
  auto manager = ni::Manager::NewManager(**os);
  if (!manager) {
    ErrorLogf("net_iface: failed to create network manager: %v", manager.error());
    return;
  }
  auto events = (*manager)->Start(cancel_.get_token(), manager_tasks_);
  if (!events) {
    ErrorLogf("net_iface: failed to start network manager: %v", events.error());
    cancel_.request_stop();
    return;
  }
  network_ = os->get();
  manager_ = manager->get();
  callbacks_.started(std::move(*os), std::move(*manager));
  Infof("net_iface: network manager started");
  logInitialRoutingTable();
  if (auto started = loopTasks.go("CoreServer network watcher loop",
                                  [this, channel = *events, stop] { handleEvents(channel, stop); });
      !started) {
    ErrorLogf("net_iface: network watcher not started: %v", started.error());
  }
}

void NetworkWatch::logInitialRoutingTable() {
  auto table = manager_->RoutingTable();
  if (!table) {
    ErrorLogf("net_iface: failed to enumerate initial routing table: %v", table.error());
    return;
  }
  Infof("net_iface: initial routing table (%d entries)", table->size());
  for (const auto& change : *table) Infof("net_iface:   %s", change.String());
}

void NetworkWatch::handleEvents(const std::shared_ptr<ni::EventChannel>& events, std::stop_token stop) {
  for (;;) {
    auto event = events->receive(stop);
    if (stop.stop_requested()) {
      Infof("net_iface: network watcher event loop exiting");
      return;
    }
    if (!event) {
      Infof("net_iface: network watcher event channel closed");
      return;
    }
    handleChange(*event);
  }
}

void NetworkWatch::handleChange(const ni::Event& event) {
  switch (event.type) {
    case ni::EventType::kInitialSnapshot:
      logInitialNetworkInterfaces(event.snapshot);
      return;
    case ni::EventType::kAdded:
      if (event.interface) Infof("net_iface: interface added %s (%s)", event.interface->display_name, event.interface->id);
      return;
    case ni::EventType::kChanged:
      if (event.interface_changes.size() == 1 && event.interface_changes.front().field == "Metric") return;
      if (!event.interface) return;
      Infof("net_iface: interface changed %s (%s)", event.interface->display_name, event.interface->id);
      for (const auto& change : event.interface_changes) {
        Infof("net_iface:   %s: %v -> %v", change.field, change.old_value, change.new_value);
      }
      return;
    case ni::EventType::kRemoved:
      if (event.interface) Infof("net_iface: interface removed %s (%s)", event.interface->display_name, event.interface->id);
      return;
    case ni::EventType::kRoutesChanged:
      for (const auto& change : event.routes_added) logRouteChange("net_iface: route added", change);
      for (const auto& change : event.routes_removed) logRouteChange("net_iface: route removed", change);
      callbacks_.routes_changed();
      return;
    case ni::EventType::kPrimaryChanged: {
      logPrimary("net_iface: previous primary", event.previous_primary);
      logPrimary("net_iface: current primary", event.current_primary);
      callbacks_.gateway_identified(identifyGateway(event.current_primary));
      const CaptureCause cause = first_primary_event_seen_ ? CaptureCause::primaryChange : CaptureCause::reboot;
      first_primary_event_seen_ = true;
      callbacks_.primary_changed(event.previous_primary, cause);
      return;
    }
  }
}

common::protocol::PrimaryGatewayInfo NetworkWatch::identifyGateway(const std::optional<ni::NetworkInterface>& primary) {
  common::protocol::PrimaryGatewayInfo info;
  if (!primary) {
    Infof("net_iface: primary gateway: skipping detection -- no primary interface");
  } else if (!manager_) {
    Infof("net_iface: primary gateway: skipping detection -- network manager not initialised");
  } else {
    info.ssid = ni::SSIDForInterfaceGUID(*network_, primary->guid);
    Infof("net_iface: primary gateway: primary=%q GUID=%s SSID=%q", primary->display_name, primary->guid, info.ssid);
    if (auto gateway = manager_->DefaultIPv4Gateway()) {
      const std::string via = gateway->interface.display_name.empty() ? "<unknown>" : gateway->interface.display_name;
      Infof("net_iface: primary gateway: default IPv4 gateway %s via %q", gateway->gateway.toString(), via);
      const ni::MACLookup lookup = ni::LookupMACForIPWithReason(*network_, gateway->gateway);
      if (!lookup.mac.empty()) {
        Infof("net_iface: primary gateway: ARP %s -> %s", gateway->gateway.toString(), lookup.mac);
        info.mac = lookup.mac;
      } else {
        Infof("net_iface: primary gateway: ARP lookup miss for %s: %s", gateway->gateway.toString(), lookup.reason);
      }
    } else {
      Infof("net_iface: primary gateway: no IPv4 default gateway found in routing table");
    }
    info.label = gatewayLabel(info.ssid, info.mac);
  }
  return info;
}

}  // namespace wardend::core
