// The supervisor's server: owns the pipe listener, the main lock, the
// dispatch of requests and session events, the state texts and their
// broadcasts to the connected clients. What it changes on the machine goes
// through the tunnel session's changes (tunnel_steps.h).
//
// Threads: Run is called once, on its own task; Stop and enqueueSessionEvent
// from the service host's thread. `mutex_` is the main lock: it guards the
// tunnel state and is held for the whole of every connect, disconnect,
// teardown and reconcile and while a full state report is sent. Operations
// whose names end in Locked expect the caller to hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "common/protocol/records.h"
#include "common/stop_signal.h"
#include "common/task.h"
#include "service/core/heartbeat.h"
#include "service/core/machine.h"
#include "service/core/machine_change.h"
#include "service/core/nebula_supervision.h"
#include "service/core/network_watch.h"
#include "service/core/os_storage.h"
#include "service/core/session_event.h"
#include "service/core/status_updater.h"
#include "service/core/stored_config.h"
#include "service/core/tunnel_steps.h"
#include "service/ipc/pipe.h"
#include "service/network_interface/dns_control.h"
#include "service/network_interface/events.h"
#include "service/network_interface/ipv6_binding.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"

namespace wardend::core {

struct ServerSettings {
  // Port of the diagnostic listener on 127.0.0.1; 0 picks a free one.
  int pprof_port = 6060;
  // The machine's network and its DNS; tests put fakes here. Unset: the
  // system's own.
  std::function<common::Result<std::unique_ptr<network_interface::OsNetwork>>()> make_network;
  std::function<common::Result<std::unique_ptr<network_interface::DnsBackend>>()> make_dns_backend;
  std::function<std::unique_ptr<network_interface::OsIPv6>()> make_ipv6;
  // Where the saved state is kept (os_storage.h); tests put a fake here.
  // Unset: the system's files.
  std::function<std::unique_ptr<OsStorage>()> make_storage;
  // Where Nebula is and how stray ones are killed; tests put their own here.
  NebulaSupervisorOptions nebula;
  // Called with each request once it is read, before it is carried out;
  // tests hold a request here to let a stop overtake it.
  std::function<void(const common::protocol::UiRequest&)> request_read;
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
  [[nodiscard]] common::Status handleRequest(const common::protocol::UiRequest& request);
  // Logs the failure, makes its text the state and sends a full state report.
  void failRequest(const std::string& action, const common::Error& error);
  void sessionWorker();
  void processSessionChange(SessionEventType event);
  void runPprofListener();

  // Connection lifecycle.
  [[nodiscard]] common::Status connectToVpn(CaptureCause cause, const common::protocol::UiRequest& request);
  [[nodiscard]] common::Status connectToVpnLocked(CaptureCause cause, const common::protocol::UiRequest& request);
  void disconnectFromVpn();
  void disconnectFromVpnLocked();
  void tearDownLocalStateLocked(const std::optional<network_interface::NetworkInterface>& target);
  void settleInLocked(const std::string& state);
  bool isCurrentNetworkTrustedLocked() const;
  [[nodiscard]] common::Status setTrustedNetworks(const std::vector<common::protocol::TrustedNetwork>& networks);
  void reconcileToSavedState(const std::optional<network_interface::NetworkInterface>& cleanUp, CaptureCause cause);
  std::optional<network_interface::NetworkInterface> currentPrimaryLocked() const;
  std::optional<network_interface::NetworkInterface> currentPrimary() const;

  // The machine as the connect and teardown steps change it.
  MachineSeams machineLocked() const;
  // Adds again each installed route that is no longer in the table.
  void restoreLostRoutes();

  void markTunnelUnavailable();
  void markTunnelRecovered();

  // DNS takeover once the handshake is seen.
  [[nodiscard]] common::Status installDnsSettings(const std::string& tunnelAddress);
  [[nodiscard]] common::Status installDnsSettingsLocked(const std::string& tunnelAddress);
  // False once a teardown has settled the state or the service is stopping:
  // the running Nebula is on its way out.
  bool tunnelWantedLocked() const;

  // Keeps and broadcasts the gateway the network watch identified.
  void primaryGatewayIdentified(const common::protocol::PrimaryGatewayInfo& gateway);

  void panicReport(const std::string& report) const;

  mutable std::mutex mutex_;
  common::StopSignal stop_;
  // Set under the main lock before the stop's teardown: nothing may change
  // the machine after that restore, whatever was already under way.
  bool stopping_ = false;
  common::StopSignal teardown_done_;
  std::unique_ptr<ipc::Listener> pipe_listener_;
  common::protocol::UiRequest last_req_;
  StatusUpdater status_updater_;
  common::TaskGroup wait_group_;
  common::TaskGroup background_tasks_;  // not counted: the diagnostic listener
  const std::string log_file_path_;
  std::string current_ip_address_;
  std::string current_state_;
  // Told every state sent to the clients; writes on its own task.
  Heartbeat heartbeat_{common::protocol::kStateNotConnected};
  common::protocol::PrimaryGatewayInfo current_gateway_;
  std::vector<common::protocol::TrustedNetwork> current_trusted_networks_;
  std::int64_t nebula_start_ms_since_epoch_ = 0;
  StoredConfig config_;
  std::string nebula_version_;
  CaptureCause capture_cause_ = CaptureCause::userConnect;
  common::Channel<SessionEventType> session_events_{kSessionQueueCapacity};
  const ServerSettings settings_;
  // The OS seams and what runs on them; before the session, whose changes
  // use them.
  Machine machine_{settings_.make_ipv6, settings_.make_storage};
  // What the current connect changed on the machine.
  TunnelSession tunnel_session_;
  // Declared after the manager, so its tasks end before the manager goes.
  NetworkWatch network_watch_;
  // Owns the Nebula log file and output pumps; declared after the task
  // groups, so it goes first.
  std::unique_ptr<NebulaSupervisor> nebula_;

  struct PprofState;
  std::unique_ptr<PprofState> pprof_;
};

}  // namespace wardend::core
