// The service's consumer of the change manager's events: starts the manager
// on the machine's network, logs the picture of adapters and routes,
// identifies the gateway on each primary change, and hands the changes that
// matter to the tunnel to the server.
//
// Threads: start is called once, from the server's Run task; the event loop
// runs as a task of the group start is given and calls the callbacks there;
// cancel may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "common/protocol/records.h"
#include "common/task.h"
#include "service/core/session_event.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"

namespace wardend::core {

struct NetworkWatchCallbacks {
  // The machine's network and its manager, once the manager runs and before
  // the first event is handled.
  std::function<void(std::unique_ptr<network_interface::OsNetwork>, std::unique_ptr<network_interface::Manager>)>
      started;
  // The route table changed.
  std::function<void()> routes_changed;
  // The gateway of a new primary, as identified.
  std::function<void(const common::protocol::PrimaryGatewayInfo& gateway)> gateway_identified;
  // The primary changed; `cause` is reboot for the run's first one.
  std::function<void(const std::optional<network_interface::NetworkInterface>& previous, CaptureCause cause)>
      primary_changed;
};

class NetworkWatch {
 public:
  using NetworkMaker = std::function<common::Result<std::unique_ptr<network_interface::OsNetwork>>()>;

  // `makeNetwork` unset: the system's own network.
  NetworkWatch(NetworkMaker makeNetwork, NetworkWatchCallbacks callbacks, common::PanicReporter report);
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Starts the manager and the event loop (a task of `loopTasks`, ending at
  // `stop`); a failure is logged and leaves the service without a network.
  void start(common::TaskGroup& loopTasks, std::stop_token stop);
  // Stops the manager's own watch.
  void cancel() { cancel_.request_stop(); }

 private:
  void logInitialRoutingTable();
  void handleEvents(const std::shared_ptr<network_interface::EventChannel>& events, std::stop_token stop);
  void handleChange(const network_interface::Event& event);
  common::protocol::PrimaryGatewayInfo identifyGateway(const std::optional<network_interface::NetworkInterface>& primary);

  NetworkMaker make_network_;
  NetworkWatchCallbacks callbacks_;
  std::stop_source cancel_;
  // Handed to the server by `started`, which outlives the watch's tasks.
  network_interface::OsNetwork* network_ = nullptr;
  network_interface::Manager* manager_ = nullptr;
  bool first_primary_event_seen_ = false;  // the loop task's own
  // Last, so the manager's watch task ends before anything it uses goes.
  common::TaskGroup manager_tasks_;
};

}  // namespace wardend::core
