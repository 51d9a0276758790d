// The Manager holds the current picture of the machine's adapters and its
// primary interface, and its watch loop keeps that picture current from the
// system's change signals, sending a debounced stream of events.
//
// Thread: the read operations may run on any thread (they copy under the read
// lock); the watch loop is the only writer. The Manager and its OsNetwork must
// outlive the watch task: the owner cancels the stop token given to `Start`
// and waits on the TaskGroup before destroying them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/task.h"
#include "service/network_interface/events.h"
#include "service/network_interface/network_interface.h"
#include "service/network_interface/route.h"
#include "service/network_interface/selection.h"

namespace wardend::network_interface {

class OsNetwork;

inline constexpr std::size_t kEventChannelCapacity = 32;
inline constexpr std::size_t kSignalChannelCapacity = 16;
inline constexpr std::chrono::milliseconds kDebounceDelay{250};

using EventChannel = common::Channel<Event>;

class Manager {
 public:
  // Enumerates once (its error is returned) and picks the primary; starts nothing.
  [[nodiscard]] static common::Result<std::unique_ptr<Manager>> NewManager(OsNetwork& os);

  std::vector<NetworkInterface> Snapshot() const;
  std::optional<NetworkInterface> PrimaryInterface() const;
  // The first record whose display name equals `name` under simple case folding.
  std::optional<NetworkInterface> FindByDisplayName(std::string_view name) const;
  // The records that pass isUsableRouteInterface, in snapshot order.
  std::vector<NetworkInterface> CandidatePrimaryInterfaces() const;
  // Reads the route table afresh.
  std::optional<DefaultGateway> DefaultIPv4Gateway() const;
  // The route table paired with the snapshot; the enumeration error unchanged.
  [[nodiscard]] common::Result<std::vector<RouteChange>> RoutingTable() const;

  // Reads the route table, subscribes to change signals, queues
  // "initial_snapshot" and "primary_changed", and starts the watch loop as a
  // task of `tasks`. The loop ends when `stop` is raised; it then ends the
  // subscription and closes the returned channel. On error nothing is left
  // running.
  [[nodiscard]] common::Result<std::shared_ptr<EventChannel>> Start(std::stop_token stop, common::TaskGroup& tasks);

  std::chrono::milliseconds debounceDelay() const { return debounce_delay_; }

 private:
  struct WatchState;
  explicit Manager(OsNetwork& os) : os_(os) {}
  void watchLoop(WatchState& state, std::stop_token stop);
  // False when the stop token cut a send short.
  bool refresh(WatchState& state, std::stop_token stop);

  OsNetwork& os_;
  std::chrono::milliseconds debounce_delay_ = kDebounceDelay;
  mutable std::shared_mutex mu_;
  std::vector<NetworkInterface> snapshot_;
  std::optional<NetworkInterface> primary_;
};

}  // namespace wardend::network_interface
