// The sign-in client as the screens use it: the browser sign-in, the stored
// credentials and the local or full sign-out. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include "client/services/auth/auth_client.h"
#include "client/services/auth/auth_state.h"

namespace app {

class SignInClient : public AuthClient {
 public:
  // Interactive sign-in; ends authorised or in an error state, never raises.
  virtual QCoro::Task<> login() = 0;
  // Signs out in the browser (unless `localOnly`), clears the stored
  // credentials and ends unauthorised.
  virtual QCoro::Task<> logout(bool localOnly) = 0;
  // The state the last login, logout or start-up left.
  virtual const AuthState& authState() const = 0;
};

}  // namespace app
