// Sign-in with Auth0 through the system browser: authorization code with
// PKCE received on the loopback listener at 127.0.0.1:41415, token exchange,
// refresh-token renewal, ID-token profile, browser sign-out, and the
// credentials kept in the host's credentials store. Tokens and codes never
// reach the log. UI thread only; lives for the whole run.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/services/auth/auth_client.h"
#include "client/services/auth/auth_state.h"
#include "client/services/auth/browser_launcher.h"
#include "client/services/auth/credentials_channel_client.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/loopback_listener.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/vpn/completer.h"
#include "client/utils/app_error.h"

namespace app {

inline constexpr std::uint16_t kAuthCallbackPort = 41415;
inline constexpr char kAuth0RedirectUri[] = "http://127.0.0.1:41415/callback";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct Auth0ClientOptions {
  // Where the identity provider answers: "https://" + the domain. Tests may
  // point it at a plain-HTTP server on a loopback address; nothing else.
  std::optional<QUrl> endpoint;
  BrowserLauncher openBrowser = openInSystemBrowser;
  // Brings the application's window forward when the browser hands control
  // back; may be empty.
  std::function<void()> bringWindowForward;
  WallClock now = [] { return std::chrono::system_clock::now(); };
  std::chrono::milliseconds signInWait = std::chrono::minutes(30);
  std::chrono::milliseconds signOutWait = std::chrono::minutes(2);
};

// Whether a failure only means that the user has to sign in again.
bool isKnownCredentialError(const std::string& text);

// A definite answer that the stored session cannot go on: the identity
// provider refused the refresh token ("invalid_grant"), or the stored
// credentials cannot be renewed. The text is the one the failure always had.
class SessionRefusedError : public AppError {
 public:
  using AppError::AppError;
};

// True for a failure of getCredentials that ends the session for good: a
// SessionRefusedError, or the credentials store answering that it holds no
// credentials. Anything else (no network, a captive portal, a server error,
// a store that did not answer) may pass.
bool endsSession(const std::exception& failure);

class Auth0Client final : public SignInClient {
 public:
  // Raises AppError for an endpoint that is neither https nor loopback http.
  Auth0Client(Auth0Settings settings, common::module_messages::BinaryMessenger& messenger, QSslConfiguration tls,
              Auth0ClientOptions options = {});
  ~Auth0Client() override;

  // The state from the stored credentials: authorised, unauthorised when
  // there are none (or they cannot be renewed), else the error.
  QCoro::Task<> init();
  // A failure leaves the error state and no access token in memory.
  QCoro::Task<> login() override;
  // The stored credentials, renewed first when they expire within 60 s, or
  // their access token is known to expire within 60 s. Raises when there are
  // none, they cannot be renewed ("NO_REFRESH_TOKEN", "RENEW_FAILED") or the
  // store fails; endsSession tells which of these are final. Renewals asked
  // for at the same time share one refresh-token grant.
  QCoro::Task<AuthCredentials> getCredentials() override;
  // Clears the stored credentials first; the browser sign-out that follows
  // (unless `localOnly`) is best effort, its failure only logged. Raises when
  // the stored credentials could not be cleared, after the state is set.
  QCoro::Task<> logout(bool localOnly) override;

  std::optional<std::string> currentAccessToken() const override { return access_token_; }
  const AuthState& authState() const override { return auth_state_; }
  void setAuthState(AuthState state) { auth_state_ = std::move(state); }
  const Auth0Settings& settings() const { return settings_; }
  const std::string& authAudience() const { return settings_.authAudience; }
  std::chrono::system_clock::time_point now() const { return options_.now(); }

  using Form = std::vector<std::pair<std::string, std::string>>;

 private:
  struct BrowserAnswer {
    std::optional<std::string> code;
    std::optional<std::string> errorDescription;
  };
  struct HttpAnswer {
    int status = 0;
    std::string body;
  };
  using RenewalOutcome = std::variant<AuthCredentials, std::exception_ptr>;

  QCoro::Task<BrowserAnswer> authenticateInBrowser(std::string pkce_challenge);
  QCoro::Task<> signOutInBrowser(std::string id_token);
  QCoro::Task<AuthCredentials> exchangeCode(std::string code, std::string verifier);
  QCoro::Task<AuthCredentials> refresh(std::string refresh_token);
  QCoro::Task<AuthCredentials> renew(AuthCredentials stored);
  QCoro::Task<HttpAnswer> postForm(QString path, Form fields);
  QUrl authorizeAddress(const std::string& state, const std::string& pkce_challenge) const;
  QUrl signOutAddress(const std::string& id_token) const;
  Form codeExchangeForm(const std::string& code, const std::string& verifier) const;
  Form refreshForm(const std::string& refresh_token) const;
  std::optional<std::string> signInCallback(const LoopbackRequest& request, const std::string& state,
                                            Completer<BrowserAnswer> done);
  std::optional<std::string> signOutCallback(const LoopbackRequest& request, Completer<bool> done);
  // Opens the browser; on failure closes the listener and raises again.
  void openBrowserOrClose(const QUrl& address);
  // Starts the wait's time limit, which completes `done` with `on_timeout`.
  template <class T>
  void limitWait(Completer<T> done, std::chrono::milliseconds limit, T on_timeout);
  // Closes the listener after `delay` unless another session began since.
  void closeListenerLater(std::chrono::milliseconds delay);

  Auth0Settings settings_;
  CredentialsChannelClient store_;
  QSslConfiguration tls_;
  Auth0ClientOptions options_;
  QUrl endpoint_;
  std::unique_ptr<QNetworkAccessManager> http_;
  LoopbackListener listener_;
  std::unique_ptr<QTimer> wait_limit_;
  std::uint64_t listener_session_ = 0;
  // Owns the delayed steps, so none runs after the client is gone.
  QObject context_;

  std::optional<std::string> access_token_;
  AuthState auth_state_ = AuthNotYetAttempted{};
  // The next sign-in's "prompt": an account choice unless the last one failed.
  std::string next_prompt_ = "select_account";
  std::optional<std::vector<Completer<RenewalOutcome>>> renewal_waiters_;
};

}  // namespace app
