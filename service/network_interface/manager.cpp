/*
 * Keeps a cached list of interfaces and the primary one, and turns system change signals into
 * events. NewManager fills the cache, and Start takes a baseline, queues two opening events and
 * hands over to the watch loop. The loop waits for signals to settle, then refresh re-reads the
 * system, sends the differences and updates the cache. The cache is guarded by mu_, so the
 * accessors may run beside the loop; the baselines belong to the loop alone.
 */
#include "service/network_interface/manager.h"

#include <mutex>
#include <utility>

#include "service/network_interface/case_fold.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

namespace {

struct ChangeSignal {};
using SignalChannel = common::Channel<ChangeSignal>;
using Clock = std::chrono::steady_clock;

Event primaryEvent(EventType type, const std::optional<NetworkInterface>& previous,
                   const std::optional<NetworkInterface>& current, const std::vector<NetworkInterface>& snapshot) {
  Event event;
  event.type = type;
  event.previous_primary = previous;
  event.current_primary = current;
  event.snapshot = snapshot;
  return event;
}

}  // namespace

// Holds what the last refresh saw, so that the next one can compare against it. Start fills it
// before the task begins, and after that only the loop touches it, so it needs no lock.
struct Manager::WatchState {
  std::shared_ptr<SignalChannel> signals;
  std::unique_ptr<ChangeSubscription> subscription;
  std::shared_ptr<EventChannel> events;
  std::vector<NetworkInterface> previous_snapshot;
  std::optional<NetworkInterface> previous_primary;
  std::vector<Route> previous_routes;
};

common::Result<std::unique_ptr<Manager>> Manager::NewManager(OsNetwork& os) {
  auto snapshot = Enumerate(os);
  if (!snapshot) return common::fail(snapshot.error());
  std::unique_ptr<Manager> manager(new Manager(os));
  // The primary is chosen before the snapshot is moved from on the next line.
  manager->primary_ = findPrimaryInterface(os, *snapshot);
  manager->snapshot_ = std::move(*snapshot);
  return manager;
}

std::vector<NetworkInterface> Manager::Snapshot() const {
  std::shared_lock lock(mu_);
  return snapshot_;
}

std::optional<NetworkInterface> Manager::PrimaryInterface() const {
  std::shared_lock lock(mu_);
  return primary_;
}

std::optional<NetworkInterface> Manager::FindByDisplayName(std::string_view name) const {
  std::shared_lock lock(mu_);
  for (const auto& iface : snapshot_) {
    if (equalFold(iface.display_name, name)) return iface;
  }
  return std::nullopt;
}

std::vector<NetworkInterface> Manager::CandidatePrimaryInterfaces() const {
  std::vector<NetworkInterface> out;
  std::shared_lock lock(mu_);
  for (const auto& iface : snapshot_) {
    if (isUsableRouteInterface(iface)) out.push_back(iface);
  }
  return out;
}

std::optional<DefaultGateway> Manager::DefaultIPv4Gateway() const {
  // The routes are read afresh but matched against the cached snapshot. Snapshot() returns a copy,
  // so mu_ is not held during the system call.
  return findIPv4DefaultGateway(os_, Snapshot());
}

common::Result<std::vector<RouteChange>> Manager::RoutingTable() const {
  auto routes = EnumerateRoutes(os_);
  if (!routes) return common::fail(routes.error());
  return resolveRouteChanges(*routes, Snapshot());
}

common::Result<std::shared_ptr<EventChannel>> Manager::Start(std::stop_token stop, common::TaskGroup& tasks) {
  auto routes = EnumerateRoutes(os_);
  if (!routes) return common::fail(routes.error());
  auto state = std::make_shared<WatchState>();
  // The callback holds its own reference to this channel, so a late signal still finds it alive.
  state->signals = std::make_shared<SignalChannel>(kSignalChannelCapacity);
  // A full channel drops the signal: one pending signal already means a full re-read.
  auto subscription = os_.subscribe([signals = state->signals] { (void)signals->offer(ChangeSignal{}); });
  if (!subscription) return common::fail(subscription.error().wrap("network_interface: subscribe to changes"));
  state->subscription = std::move(*subscription);
  state->events = std::make_shared<EventChannel>(kEventChannelCapacity);
  state->previous_snapshot = Snapshot();
  state->previous_primary = PrimaryInterface();
  state->previous_routes = std::move(*routes);

  // The channel is new and has room for both, so neither offer can fail.
  (void)state->events->offer(primaryEvent(EventType::kInitialSnapshot, std::nullopt, state->previous_primary,
                                          state->previous_snapshot));
  (void)state->events->offer(primaryEvent(EventType::kPrimaryChanged, std::nullopt, state->previous_primary,
                                          state->previous_snapshot));
  auto events = state->events;
  // The task shares the state but holds a plain pointer to this manager, so the manager must
  // outlive the task.
  if (auto started = tasks.go("network_watch", [this, state, stop] { watchLoop(*state, stop); }); !started) {
    return std::unexpected(started.error());
  }
  return events;
}

void Manager::watchLoop(WatchState& state, std::stop_token stop) {
  // Empty while idle. Each signal moves it to a full delay from now, so signals at 0 and at half a
  // delay lead to one refresh at one and a half delays.
  std::optional<Clock::time_point> deadline;
  while (!stop.stop_requested()) {
    if (deadline && Clock::now() >= *deadline) {
      deadline.reset();
      if (!refresh(state, stop)) break;
      continue;
    }
    auto signal = deadline ? state.signals->receiveFor(*deadline - Clock::now(), stop) : state.signals->receive(stop);
    if (stop.stop_requested()) break;
    if (signal) {
      deadline = Clock::now() + debounce_delay_;
      continue;
    }
    // No signal means either that the wait ran out, in which case the next pass refreshes, or that
    // the channel was closed.
    if (state.signals->closed()) break;
  }
  // The subscription goes first so that the source of signals ends before their channel closes.
  // Closing the event channel tells the reader that no more will come.
  state.subscription.reset();
  state.signals->close();
  state.events->close();
}

// Returns false only when an event could not be sent, which ends the loop.
bool Manager::refresh(WatchState& state, std::stop_token stop) {
  auto current = Enumerate(os_);
  // A failed read keeps the old baselines, so the next signal compares against them and nothing is
  // lost.
  if (!current) return true;
  for (Event& event : diffSnapshots(state.previous_snapshot, *current)) {
    if (!state.events->send(std::move(event), stop)) return false;
  }
  std::optional<NetworkInterface> primary;
  if (auto routes = EnumerateRoutes(os_)) {
    auto [added, removed] = diffRoutes(state.previous_routes, *routes);
    if (!added.empty() || !removed.empty()) {
      Event event;
      event.type = EventType::kRoutesChanged;
      event.snapshot = *current;
      event.routes_added = resolveRouteChanges(added, *current);
      // Removed routes are resolved against the previous snapshot, because their interface may
      // have vanished together with them.
      event.routes_removed = resolveRouteChanges(removed, state.previous_snapshot);
      if (!state.events->send(std::move(event), stop)) return false;
    }
    // The table just read serves the primary choice too, sparing a second dump.
    primary = findPrimaryInterface(*current, defaultRoutesOf(*routes));
    // Moved only after its last use above. When the route read fails, the old table stays, and the
    // next successful read reports the changes.
    state.previous_routes = std::move(*routes);
  } else {
    primary = findPrimaryInterface(os_, *current);
  }
  if (!samePrimary(state.previous_primary, primary)) {
    if (!state.events->send(primaryEvent(EventType::kPrimaryChanged, state.previous_primary, primary, *current),
                            stop)) {
      return false;
    }
  }
  {
    // Taken only now, so that a send waiting for room never blocks the accessors. The cache
    // therefore changes after the events are sent, and a reader should use the snapshot inside the
    // event.
    std::scoped_lock lock(mu_);
    // Copied, not moved, because the same data becomes the next baseline below.
    snapshot_ = *current;
    primary_ = primary;
  }
  state.previous_snapshot = std::move(*current);
  state.previous_primary = std::move(primary);
  return true;
}

}  // namespace wardend::network_interface
