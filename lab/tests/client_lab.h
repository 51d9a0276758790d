// The client's services wired as the module wires them, without a window,
// inside hx-client: sign-in against the lab identity server, network
// assembly against the lab registration server, and the tunnel through the
// host's real channels to the wardend of a LabWorld. Lives on the thread
// that made it, on that thread's Qt event loop (a QCoreApplication must
// exist); every wait is bounded.
#pragma once

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "client/models/network.h"
#include "client/services/auth/auth0_client.h"
#include "client/services/registration/network_config_service.h"
#include "client/services/vpn/vpn_service.h"
#include "common/module_messages/messenger.h"
#include "host/pipe_channels.h"
#include "host/test_dispatch_window.h"
#include "lab/tests/lab_world.h"

namespace host {
class Auth0CredentialsChannel;
}

namespace lab {

class ClientLab {
 public:
  // `bin`: the build's program folder (nebula-cert, lab-browser, data/certs).
  // Points the client's settings, stores and browser at the lab and moves
  // this thread into hx-client. Raises on failure.
  ClientLab(const LabWorld& world, const std::string& bin);
  ~ClientLab();
  ClientLab(const ClientLab&) = delete;
  ClientLab& operator=(const ClientLab&) = delete;

  app::Auth0Client& auth() { return *auth_; }
  // Signs in through the lab browser; true when authorised.
  bool signIn();
  // The first network the access token grants, or null.
  app::NebulaNetworkPtr firstNetwork();
  // Assembles the network's configuration (key pair, certificate, settings).
  void assemble(const app::NebulaNetworkPtr& network);
  // Forgets the stored certificate of the network, so the next assembly
  // requests a new one (the key pair stays).
  void forgetCertificate(const app::NebulaNetworkPtr& network);

  // Starts the link to wardend (the VpnService start-up runs once).
  app::VpnService& vpn();
  // Runs the event loop until the reported state is `kind`; false on time-out.
  bool waitForState(app::VpnStateKind kind, std::chrono::seconds within);

 private:
  std::filesystem::path scratch_;
  int original_netns_ = -1;
  common::module_messages::Messenger messenger_;
  host::testing::DispatchWindow window_;
  std::shared_ptr<host::UiThreadDispatcher> dispatcher_;
  std::shared_ptr<host::NamedPipeClient> pipe_;
  std::unique_ptr<host::Auth0CredentialsChannel> credentials_;
  std::unique_ptr<host::CommandPipeChannel> command_;
  std::unique_ptr<common::module_messages::EventChannel> status_;
  std::shared_ptr<app::Auth0Client> auth_;
  std::shared_ptr<app::SecureStore> secure_store_;
  std::shared_ptr<app::PreferencesStore> preferences_;
  std::shared_ptr<app::NetworkConfigService> config_service_;
  std::unique_ptr<app::VpnService> vpn_;
};

// Runs a task to its end on the calling thread's event loop (at most 2 minutes).
void await(QCoro::Task<> task);

}  // namespace lab
