// What the screens ask of the ready application beyond reading its state
// holders, one small seam each: the session implements them, tests record
// them. UI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>

#include "client/models/auth_credentials.h"
#include "client/models/connection_info.h"
#include "client/services/auth/auth_state.h"

namespace app {

class ConnectionToggle {
 public:
  virtual ~ConnectionToggle() = default;
  // Connects or disconnects by the state shown (VpnController).
  virtual void toggleConnection() = 0;
};

class AuthStateSetter {
 public:
  virtual ~AuthStateSetter() = default;
  virtual void setAuthState(AuthState state) = 0;
};

class ConnectionChooser {
 public:
  virtual ~ConnectionChooser() = default;
  // Without an exit node the saved (else first) one is filled in.
  virtual void setCurrentConnection(const ConnectionInfo& info) = 0;
};

class NetworkListLoader {
 public:
  virtual ~NetworkListLoader() = default;
  // Reloads the list from the credentials; raises on failure.
  virtual void updateNetworkList(const AuthCredentials& credentials) = 0;
};

class AvatarSource {
 public:
  virtual ~AvatarSource() = default;
  // Fetches a profile picture in the background; `done` gets it unless the
  // fetch fails or `receiver` is gone first (AvatarLoader::load).
  virtual void fetchAvatar(const QUrl& address, QObject* receiver, std::function<void(const QImage&)> done) = 0;
};

}  // namespace app
