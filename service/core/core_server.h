// The supervisor's server: owns the pipe listener, the tunnel's state, the
// Nebula run's bookkeeping and the list of connected clients.
//
// Threads: Run is called once, on its own task; Stop and enqueueSessionEvent
// from the service host's thread. `mutex_` is the main lock: it guards the
// tunnel state and is held for the whole of every connect, disconnect,
// teardown and reconcile and while a full state report is sent. Operations
// whose names end in Locked expect the caller to hold it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/stop_signal.h"
#include "common/task.h"
#include "service/core/session_event.h"
#include "service/core/status_updater.h"
#include "service/ipc/pipe.h"
#include "service/logging/sync_writer.h"
#include "service/protocol/records.h"

namespace wardend::core {

struct ServerSettings {
  // Port of the diagnostic listener on 127.0.0.1; 0 picks a free one.
  int pprof_port = 6060;
};

class CoreServer {
 public:
  static constexpr std::size_t kSessionQueueCapacity = 16;

  // Loads the trusted networks and detects Nebula's version (up to 30 s).
  static std::unique_ptr<CoreServer> NewCoreServer(std::unique_ptr<ipc::Listener> listener, std::string configPath,
                                                   std::string logFilePath, ServerSettings settings = {});
  ~CoreServer();
  CoreServer(const CoreServer&) = delete;
  CoreServer& operator=(const CoreServer&) = delete;

  // Serves until Stop; returns once every counted task has ended.
  [[nodiscard]] common::Status Run();
  // Raises the stop signal once and tears the tunnel down; later calls do nothing.
  void Stop();
  // Never blocks: a full queue drops the event with a warning; after Stop
  // the event is dropped silently.
  void enqueueSessionEvent(SessionEventType event);

  // Sends the full state report; the caller holds the main lock.
  [[nodiscard]] common::Status sendStateInformationToUi();

  const std::string& nebulaVersion() const { return nebula_version_; }
  // The bound port of the diagnostic listener once Run has started it, else 0.
  int pprofPort() const;

 private:
  CoreServer(std::unique_ptr<ipc::Listener> listener, std::string configPath, std::string logFilePath,
             ServerSettings settings);

  void acceptLoop();
  void handleConnection(const std::shared_ptr<ipc::Conn>& conn);
  void handleCommandConnection(const std::shared_ptr<ipc::Conn>& conn);
  [[nodiscard]] common::Status handleRequest(const protocol::UiRequest& request);
  void sessionWorker();
  void processSessionChange(SessionEventType event);
  void runPprofListener();

  // Connection lifecycle.
  [[nodiscard]] common::Status connectToVpn(CaptureCause cause, const protocol::UiRequest& request);
  [[nodiscard]] common::Status connectToVpnLocked(CaptureCause cause, const protocol::UiRequest& request);
  void disconnectFromVpn();
  void disconnectFromVpnLocked();
  void tearDownLocalStateLocked();
  void settleInLocked(const std::string& state);
  bool isCurrentNetworkTrustedLocked() const;
  [[nodiscard]] common::Status setTrustedNetworks(const std::vector<protocol::TrustedNetwork>& networks);
  void reconcileToSavedState(CaptureCause cause);

  // Routes that stay outside the tunnel.
  [[nodiscard]] common::Status startRoutesLocked(const std::vector<std::string>& hosts);

  void panicReport(const std::string& report) const;

  mutable std::mutex mutex_;
  common::StopSignal stop_;
  common::StopSignal teardown_done_;
  std::unique_ptr<ipc::Listener> pipe_listener_;
  protocol::UiRequest last_req_;
  StatusUpdater status_updater_;
  common::TaskGroup wait_group_;
  common::TaskGroup background_tasks_;  // not counted: the diagnostic listener
  const std::string log_file_path_;
  std::string current_ip_address_;
  std::string current_state_;
  protocol::PrimaryGatewayInfo current_gateway_;
  std::vector<protocol::TrustedNetwork> current_trusted_networks_;
  std::int64_t nebula_start_ms_since_epoch_ = 0;
  std::shared_ptr<logging::SyncWriter> nebula_output_file_;
  std::string config_path_;
  std::string nebula_version_;
  CaptureCause capture_cause_ = CaptureCause::userConnect;
  common::Channel<SessionEventType> session_events_{kSessionQueueCapacity};
  const ServerSettings settings_;

  struct PprofState;
  std::unique_ptr<PprofState> pprof_;
};

}  // namespace wardend::core
