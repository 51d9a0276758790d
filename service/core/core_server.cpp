/*
 * Runs the core of the supervisor service: it takes client requests from a pipe and turns them,
 * together with session events and network changes, into connecting, disconnecting or reconciling
 * the tunnel. Run starts the tasks and blocks; the accept loop gives each connection a handler
 * task, which decodes requests, saves connects and disconnects, then dispatches them. The state
 * shown to clients lives in fields guarded by mutex_ and goes out through the status updater.
 * Shutdown is a handshake: Stop raises stop_, tears the tunnel down and raises teardown_done_, and
 * only then does Run close the clients and wait for their handlers.
 */
#include "service/core/core_server.h"

#include <algorithm>
#include <chrono>

#include "common/protocol/json_codec.h"
#include "service/core/nebula_config_policy.h"
#include "service/core/nebula_record.h"
#include "service/core/nebula_version.h"
#include "service/core/saved_state.h"
#include "service/core/stored_config.h"
#include "service/logging/logging.h"
#include "service/pprof/pprof_listener.h"
#include "service/protocol/request_stream.h"

namespace wardend::core {

using logging::ErrorLogf;
using logging::Errorf;
using logging::Infof;
using logging::Warningf;

// The listener is published here by its own task and stopped from Run or the destructor, so each
// access to the pointer takes the mutex.
struct CoreServer::PprofState {
  std::mutex mutex;
  std::unique_ptr<pprof::PprofListener> listener;
};

std::string captureCauseText(CaptureCause cause) {
  switch (cause) {
    case CaptureCause::userConnect: return "user-connect";
    case CaptureCause::primaryChange: return "primary-change";
    case CaptureCause::sessionResume: return "session-resume";
    case CaptureCause::reboot: return "reboot";
  }
  // Reached only by a value outside the enumerators, for example one cast from an integer: 7 gives
  // "captureCause(7)".
  return common::sprintf("captureCause(%d)", static_cast<int>(cause));
}

std::unique_ptr<CoreServer> CoreServer::NewCoreServer(std::unique_ptr<ipc::Listener> listener, std::string configPath,
                                                      std::string logFilePath, ServerSettings settings) {
  return std::unique_ptr<CoreServer>(
      new CoreServer(std::move(listener), std::move(configPath), std::move(logFilePath), std::move(settings)));
}

// Wires the parts together; the server's own tasks are started later, by Run. The callbacks
// capture this, so the parts holding them must not call them once the server is gone.
CoreServer::CoreServer(std::unique_ptr<ipc::Listener> listener, std::string configPath, std::string logFilePath,
                       ServerSettings settings)
    : pipe_listener_(std::move(listener)),
      wait_group_([this](const std::string& r) { panicReport(r); }),
      background_tasks_([this](const std::string& r) { panicReport(r); }),
      log_file_path_(std::move(logFilePath)),
      current_state_(common::protocol::kStateNotConnected),
      config_(std::move(configPath)),
      settings_(std::move(settings)),
      network_watch_(settings_.make_network,
                     NetworkWatchCallbacks{
                         .started =
                             [this](std::unique_ptr<network_interface::OsNetwork> network,
                                    std::unique_ptr<network_interface::Manager> manager) {
                               // Both pointers change under one lock, so a reader holding mutex_
                               // never sees a new network paired with an old manager.
                               std::scoped_lock lock(mutex_);
                               machine_.network = std::move(network);
                               machine_.manager = std::move(manager);
                             },
                         .routes_changed = [this] { restoreLostRoutes(); },
                         .gateway_identified = [this](const auto& gateway) { primaryGatewayIdentified(gateway); },
                         .primary_changed = [this](const auto& previous,
                                                   CaptureCause cause) { reconcileToSavedState(previous, cause); },
                     },
                     [this](const std::string& r) { panicReport(r); }),
      pprof_(std::make_unique<PprofState>()) {
  // A failed load is not fatal: the list keeps its initial value and startup goes on.
  auto trusted = retrieveTrustedNetworks(*machine_.storage);
  if (trusted) {
    current_trusted_networks_ = std::move(*trusted);
  } else {
    Warningf("supervisor: could not load trusted networks at startup: %v", trusted.error());
  }
  nebula_version_ = detectNebulaVersion();
  // Works on a copy, so the defaults filled in below do not alter settings_. A hook the caller has
  // already supplied is kept.
  NebulaSupervisorOptions nebula = settings_.nebula;
  if (!nebula.kill_nebula_processes) {
    nebula.kill_nebula_processes = [this] { return killOurNebulaProcesses(*machine_.storage); };
  }
  if (!nebula.record_nebula) {
    nebula.record_nebula = [this](int pid) { return recordStartedNebula(*machine_.storage, pid); };
  }
  // The two mark callbacks take mutex_ themselves, so they must not be invoked by a thread that
  // already holds it. A failed DNS install is only logged here and does not change the reported
  // state.
  nebula_ = std::make_unique<NebulaSupervisor>(
      NebulaCallbacks{
          .on_log_file_opened =
              [this](const std::string& path) {
                (void)status_updater_.SendStatus(common::protocol::kSourceSupervisor, "",
                                                 common::protocol::kUpdateNebulaLogFilePath, path);
              },
          .install_dns =
              [this](const std::string&, const std::string& address) {
                if (auto installed = installDnsSettings(address); !installed) {
                  ErrorLogf("supervisor: failed to install DNS settings after handshake: %v", installed.error());
                }
              },
          .mark_recovered = [this] { markTunnelRecovered(); },
          .mark_unavailable = [this] { markTunnelUnavailable(); },
      },
      background_tasks_, [this](const std::string& r) { panicReport(r); }, std::move(nebula));
  machine_.openDns(settings_.make_dns_backend);
}

// Also covers a server whose Run was never called, so it repeats the closing steps Run performs.
// If Stop has already run, the call here returns at once.
CoreServer::~CoreServer() {
  Stop();
  {
    // The lock must be released before the wait below: runPprofListener needs the same mutex to
    // publish its listener, so holding it while waiting could deadlock.
    std::scoped_lock lock(pprof_->mutex);
    if (pprof_->listener) pprof_->listener->stop();
  }
  // The listener's task is not counted by Run and may still be binding; it
  // finds the stop raised and ends, but must do so while its state is here.
  background_tasks_.wait();
  status_updater_.closeAll();
  if (pipe_listener_) pipe_listener_->close();
}

// Receives the reports of the task groups, the network watch and the nebula supervisor. The text
// is passed on as it is, not as a format string, so a percent sign in it does no harm.
void CoreServer::panicReport(const std::string& report) const { (void)logging::defaultLogger()->log(logging::Level::kError, report); }

// Gives 0 until the listener has started and been published, and stays 0 if starting failed.
int CoreServer::pprofPort() const {
  std::scoped_lock lock(pprof_->mutex);
  return pprof_->listener ? pprof_->listener->port() : 0;
}

// Blocks until Stop has been called and the tasks in wait_group_ have ended. The result tells only
// whether the session worker and the accept loop could be started; a missing diagnostic listener
// or heartbeat is logged and the service runs without it. Needs a non-null pipe listener.
common::Status CoreServer::Run() {
  // Prints the configured port before anything is bound; pprofPort reports the port of the running
  // listener.
  Infof("supervisor: diagnostic listener on http://127.0.0.1:%d/debug/pprof/", settings_.pprof_port);
  Infof("supervisor: all threads' stacks: curl http://127.0.0.1:%d/debug/pprof/goroutine?debug=2", settings_.pprof_port);
  Infof("supervisor: live heap profile: curl -o heap.prof http://127.0.0.1:%d/debug/pprof/heap", settings_.pprof_port);
  Infof("supervisor: 30-second CPU profile: curl -o cpu.prof 'http://127.0.0.1:%d/debug/pprof/profile?seconds=30'",
        settings_.pprof_port);

  if (auto pprof = background_tasks_.go("CoreServer pprof listener", [this] { runPprofListener(); }); !pprof) {
    Warningf("supervisor: diagnostic listener not started: %v", pprof.error());
  }
  // Ends after the stop's teardown, so the last state it writes is the teardown's.
  if (auto beating = wait_group_.go("CoreServer heartbeat", [this] { heartbeat_.run(teardown_done_.token()); });
      !beating) {
    Warningf("supervisor: heartbeat not started: %v", beating.error());
  }
  // The network watch and the accept loop start only if this worker did, so no client is accepted
  // by a server that cannot process session events.
  common::Status started = wait_group_.go("CoreServer session event worker", [this] { sessionWorker(); });
  if (started) {
    network_watch_.start(wait_group_, stop_.token());
    Infof("supervisor: starting supervisor pipe accept loop");
    started = wait_group_.go("CoreServer.Run accept loop", [this] { acceptLoop(); });
  }
  // A service that cannot serve stops and says why, rather than wait forever.
  if (!started) {
    ErrorLogf("supervisor: cannot serve: %v", started.error());
    Stop();
  }

  stop_.wait();
  // Releases an accept call that is still blocked; acceptLoop then finds stop_ raised and leaves,
  // which the final wait depends on.
  pipe_listener_->close();
  // The teardown of Stop sends its reports to the clients before they are
  // let go; closing them then ends their handlers, so every task ends.
  teardown_done_.wait();
  status_updater_.closeAll();
  {
    std::scoped_lock lock(pprof_->mutex);
    if (pprof_->listener) pprof_->listener->stop();
  }
  wait_group_.wait();
  return started;
}

void CoreServer::runPprofListener() {
  auto listener = std::make_unique<pprof::PprofListener>(settings_.pprof_port);
  auto started = listener->start();
  if (!started) {
    Infof("supervisor: pprof listener exited: %v", started.error());
    return;
  }
  pprof::PprofListener* serving = nullptr;
  {
    std::scoped_lock lock(pprof_->mutex);
    // Checked under the mutex that Run and the destructor take after stop_ is raised. Either the
    // listener is published first and they stop it, or the stop is seen here and it never serves;
    // without the lock a stop could fall between the check and the publishing.
    if (stop_.raised()) return;
    pprof_->listener = std::move(listener);
    // The raw pointer stays valid outside the lock because the published listener is never
    // replaced, and the destructor waits for this task. Serving under the lock would block those
    // who need the mutex to stop it.
    serving = pprof_->listener.get();
  }
  auto result = serving->serve();
  Infof("supervisor: pprof listener exited: %v", result ? std::string("listener stopped") : result.error().message());
}

namespace {
constexpr std::chrono::milliseconds kFirstAcceptRetry{10};
constexpr std::chrono::milliseconds kLongestAcceptRetry{1000};
}  // namespace

void CoreServer::acceptLoop() {
  // A failure that repeats (the listener already rides out a shortage of
  // descriptors) must not spin or flood the log: the next try waits,
  // longer each time, and a stop ends the wait.
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto conn = pipe_listener_->accept();
    if (!conn) {
      if (stop_.raised()) break;
      if (common::isClosed(conn.error())) break;  // a closed listener never accepts again
      // The pause is zero only at the first failure of a row, so one line is logged per row; a
      // successful accept resets it and the next failure is logged again.
      if (pause.count() == 0) Infof("supervisor: accept error on supervisor pipe: %v", conn.error());
      // Doubling zero gives zero, which the lower bound lifts to 10 ms. Further failures wait 20,
      // 40, 80, 160, 320 and 640 ms, then 1280 is cut to 1000 and stays there.
      pause = std::clamp(pause * 2, kFirstAcceptRetry, kLongestAcceptRetry);
      if (stop_.waitFor(pause)) break;
      continue;
    }
    pause = std::chrono::milliseconds(0);
    Infof("supervisor: Accepted supervisor pipe connection.");
    // Shared between the handler task and this loop, which still needs the connection if the task
    // cannot be started.
    std::shared_ptr<ipc::Conn> accepted = std::move(*conn);
    if (auto handler = wait_group_.go(common::sprintf("CoreServer connection handler from %v", accepted->address()),
                                      [this, accepted] { handleConnection(accepted); });
        !handler) {
      Warningf("supervisor: closed supervisor pipe connection: %v", handler.error());
      // With no handler running, nobody else would close this connection.
      accepted->close();
    }
  }
  Infof("supervisor: supervisor pipe accept loop exiting");
}

// Registers the connection for status updates as long as its requests are being read. Both ways
// out unregister it before closing, so updates are not sent to a connection closed here.
void CoreServer::handleConnection(const std::shared_ptr<ipc::Conn>& conn) {
  status_updater_.AddStatusWriter(conn);
  try {
    handleCommandConnection(conn);
  } catch (...) {
    status_updater_.RemoveStatusWriter(conn);
    conn->close();
    throw;  // the task guard reports it
  }
  status_updater_.RemoveStatusWriter(conn);
  conn->close();
}

// Handles one client's requests in order until the stream ends or fails; returning lets
// handleConnection close the connection. The decoder is drained before more is read, so two
// requests arriving in one message are both handled before the next read, and a request split over
// several messages waits for the rest.
void CoreServer::handleCommandConnection(const std::shared_ptr<ipc::Conn>& conn) {
  protocol::RequestStreamDecoder decoder;
  std::string message;
  bool stream_ended = false;
  for (;;) {
    auto value = decoder.next();
    if (!value) {
      Infof("supervisor: command pipe read error: %v", value.error());
      return;
    }
    if (!value->has_value()) {
      if (stream_ended) {
        Infof("supervisor: command pipe client disconnected");
        return;
      }
      auto read = conn->readMessage(message);
      if (!read) {
        if (common::isClosed(read.error())) {
          Infof("supervisor: command pipe client disconnected");
        } else {
          Infof("supervisor: command pipe read error: %v", read.error());
        }
        return;
      }
      // An empty message marks the end of the stream. The decoder is told so and asked once more,
      // so a last buffered request is still handled or reported as an error before the loop ends.
      if (message.empty()) {
        stream_ended = true;
        decoder.finish();
      } else {
        decoder.feed(message);
      }
      continue;
    }

    auto request = common::protocol::decodeUiRequest(**value);
    if (!request) {
      Infof("supervisor: command pipe read error: %v", request.error());
      // An undecodable request ends the connection, whereas one that decodes but fails is reported
      // to the clients and reading goes on.
      return;
    }
    Infof("supervisor: Received command: %s", request->action);
    if (settings_.request_read) settings_.request_read(*request);
    if (request->action == common::protocol::kActionConnect) {
      // Checked before it is saved, so a refused configuration is not run by
      // a later reconcile either.
      if (auto allowed = checkNebulaConfig(request->config_yaml, request->exit_node.nebula_ip); !allowed) {
        failRequest(request->action, configurationRefused(allowed.error()));
        continue;
      }
    }
    if (request->action == common::protocol::kActionConnect || request->action == common::protocol::kActionDisconnect) {
      // Saved before it is carried out, so that a later reconcile works from the latest request.
      // If saving fails, the request is not carried out and the connection ends.
      if (!storeLatestRequest(*machine_.storage, *request)) return;
    }
    if (auto handled = handleRequest(*request); !handled) failRequest(request->action, handled.error());
  }
}

void CoreServer::failRequest(const std::string& action, const common::Error& error) {
  Infof("supervisor: command %s failed with error: %v", action, error);
  std::scoped_lock lock(mutex_);
  // The stop's own "not connected" stays the last word to the clients.
  if (stopping_) return;
  // The error text takes the place of the state and is sent in the state field.
  // markTunnelRecovered acts only on the unavailable state, so it does not overwrite this text.
  current_state_ = error.message();
  (void)sendStateInformationToUi();
}

// Runs without mutex_ held; only the state query locks here, because sendStateInformationToUi
// reads guarded fields. An unknown action returns an error, which failRequest then shows to
// clients as the state.
common::Status CoreServer::handleRequest(const common::protocol::UiRequest& request) {
  if (request.action == common::protocol::kActionConnect) return connectToVpn(CaptureCause::userConnect, request);
  if (request.action == common::protocol::kActionDisconnect) {
    disconnectFromVpn();
    return common::ok();
  }
  if (request.action == common::protocol::kActionSetTrustedNetworks) {
    return setTrustedNetworks(request.trusted_networks);
  }
  if (request.action == common::protocol::kActionRequestCurrentState) {
    std::scoped_lock lock(mutex_);
    return sendStateInformationToUi();
  }
  return std::unexpected(Errorf("unknown request action received: %s", request.action));
}

// Call with mutex_ held. The heartbeat gets the state first, so it is up to date even if a send
// fails; the first failing send ends the sequence and the later values are not sent.
common::Status CoreServer::sendStateInformationToUi() {
  using namespace common::protocol;
  heartbeat_.stateReported(current_state_);
  if (auto r = status_updater_.SendStatus(kSourceSupervisor, "", kUpdateIpAddress, current_ip_address_); !r) return r;
  if (auto r = status_updater_.SendStatus(kSourceSupervisor, "", kUpdateCurrentState, current_state_); !r) return r;
  if (auto r = status_updater_.SendStatus(kSourceSupervisor, "", kUpdateSupervisorLogFilePath, log_file_path_); !r)
    return r;
  if (auto r = status_updater_.SendNebulaMsSinceEpoch(nebula_start_ms_since_epoch_); !r) return r;
  if (auto r = status_updater_.SendPrimaryGateway(current_gateway_); !r) return r;
  if (auto r = status_updater_.SendTrustedNetworks(current_trusted_networks_); !r) return r;
  return status_updater_.SendStatus(kSourceSupervisor, "", kUpdateNebulaVersion, nebula_version_);
}

// Only the first call does the work. A later or concurrent call returns at once, without waiting
// for the teardown; teardown_done_ is the signal for that.
void CoreServer::Stop() {
  if (!stop_.raise()) return;
  network_watch_.cancel();
  {
    std::scoped_lock lock(mutex_);
    // Set under the same lock as the teardown, so a failed request or an unavailable tunnel that
    // gets the lock afterwards cannot replace the final state.
    stopping_ = true;
    disconnectFromVpnLocked();
  }
  teardown_done_.raise();
}

// Does nothing if the state is already unavailable, so repeated calls do not send the same report
// to clients again.
void CoreServer::markTunnelUnavailable() {
  std::scoped_lock lock(mutex_);
  if (stopping_ || current_state_ == common::protocol::kStateTunnelUnavailable) return;
  current_state_ = common::protocol::kStateTunnelUnavailable;
  (void)sendStateInformationToUi();
}

void CoreServer::markTunnelRecovered() {
  std::scoped_lock lock(mutex_);
  // Recovery only undoes the unavailable state. A late call after a disconnect or a failed request
  // must not show the tunnel as connected.
  if (current_state_ != common::protocol::kStateTunnelUnavailable) return;
  current_state_ = common::protocol::kStateConnected;
  (void)sendStateInformationToUi();
}

void CoreServer::primaryGatewayIdentified(const common::protocol::PrimaryGatewayInfo& gateway) {
  std::scoped_lock lock(mutex_);
  // Kept so that later full state reports include it; a failed send below leaves the stored value
  // in place.
  current_gateway_ = gateway;
  if (auto sent = status_updater_.SendPrimaryGateway(gateway); !sent) {
    ErrorLogf("net_iface: failed to send primary gateway info: %v", sent.error());
  }
}

// Takes the lock itself; code that already holds mutex_ uses currentPrimaryLocked.
std::optional<network_interface::NetworkInterface> CoreServer::currentPrimary() const {
  std::scoped_lock lock(mutex_);
  return currentPrimaryLocked();
}

// Only hands the event over to sessionWorker, so the caller does not wait for a connect or
// disconnect. Events are ignored once a stop is raised and dropped with a warning when the queue
// is full.
void CoreServer::enqueueSessionEvent(SessionEventType event) {
  if (stop_.raised()) return;
  if (session_events_.offer(event) == common::OfferResult::kFull) {
    Warningf("supervisor: session event queue full; dropping event %v", static_cast<int>(event));
  }
}

// The single consumer of the queue, so session changes are processed one at a time. The loop ends
// when the stop token makes receive return nothing.
void CoreServer::sessionWorker() {
  while (auto event = session_events_.receive(stop_.token())) processSessionChange(*event);
}

// Logon and both resume events reconcile to the saved state, logoff and suspend disconnect, and
// the remaining events are only logged.
void CoreServer::processSessionChange(SessionEventType event) {
  switch (event) {
    case SessionEventType::sessionLogon:
      Infof("session: user logon detected; reconciling to new user's saved state");
      reconcileToSavedState(currentPrimary(), CaptureCause::sessionResume);
      return;
    case SessionEventType::sessionLogoff:
      Infof("session: user logoff detected");
      disconnectFromVpn();
      return;
    case SessionEventType::sessionConsoleConnect:
      Infof("session: console connect detected (user switched or session became active)");
      return;
    case SessionEventType::sessionConsoleDisconnect:
      Infof("session: console disconnect detected (user switched or session became inactive)");
      return;
    case SessionEventType::sessionLock:
      Infof("session: machine locked");
      return;
    case SessionEventType::sessionUnlock:
      Infof("session: machine unlocked");
      return;
    case SessionEventType::machineSuspend:
      Infof("session: machine suspend detected");
      // Unlike a client's disconnect, this does not pass through storeLatestRequest, so the resume
      // that follows can reconcile to the request saved before the suspend.
      disconnectFromVpn();
      return;
    case SessionEventType::machineResume:
      Infof("session: machine resume detected; reconciling to saved state");
      reconcileToSavedState(currentPrimary(), CaptureCause::sessionResume);
      return;
    case SessionEventType::sessionResume:
      Infof("session: session resume detected; reconciling to saved state");
      reconcileToSavedState(currentPrimary(), CaptureCause::sessionResume);
      return;
    // Leaves the switch for the log line below, where a value outside the enumerators also ends
    // up.
    case SessionEventType::kUnknown:
      break;
  }
  Infof("session: unknown session event %v", static_cast<int>(event));
}

}  // namespace wardend::core
