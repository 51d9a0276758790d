/*
 * Signs a user in and out through a browser and keeps the stored credentials fresh. login() opens
 * the provider's page, waits for the redirect to a local listener and trades the code for tokens,
 * which are saved before the state becomes authorized. Later use goes through getCredentials(),
 * which returns the stored credentials while they are good and otherwise renews them; callers that
 * arrive during a renewal share its result. Sign-in and sign-out use the same listener and the
 * same timer member, and a session number keeps a delayed close from hitting a later session.
 * init() and login() turn failures into an auth state, while getCredentials() throws them.
 */
#include "client/services/auth/auth0_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <array>

#include "client/services/auth/pkce.h"
#include "client/services/auth/token_response.h"
#include "client/services/vpn/platform_call.h"
#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A token this close to its end counts as expired, so that it does not run out on the way to a
// server: with 45 seconds left it is renewed, with 90 it is used.
constexpr auto kRenewalMargin = 60s;
constexpr auto kTokenRequestTimeoutMs = 30000;

constexpr char kSignedInPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Done</title></head><body>"
    "<p>Authentication complete.</p>"
    "<p>This window will close automatically. If it does not, please close it to return to the app.</p>"
    "<script>setTimeout(function () { window.close(); }, 500);</script></body></html>";
constexpr char kSignedOutPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Signed Out</title></head><body>"
    "<p>You have been signed out. This window will close shortly.</p>"
    "<script>setTimeout(function () { window.close(); }, 500);</script></body></html>";

// A given address replaces the one made from the domain. Plain http passes only with a numeric
// loopback host; the name localhost is refused, because QHostAddress parses addresses and looks up
// no names.
QUrl endpointFor(const Auth0Settings& settings, const std::optional<QUrl>& given) {
  if (!given) return QUrl(QString::fromStdString("https://" + settings.auth0Domain));
  const bool https = given->scheme() == "https";
  const bool loopback_http = given->scheme() == "http" && QHostAddress(given->host()).isLoopback();
  if (!https && !loopback_http) throw AppError("identity provider address must be https");
  return *given;
}

// Names and values are percent-encoded, so a '&' or '=' inside a value cannot be taken for a
// separator: the value "a b" becomes "a%20b".
QByteArray formBody(const Auth0Client::Form& fields) {
  QByteArray body;
  for (const auto& [key, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(QString::fromStdString(key));
    body += '=';
    body += QUrl::toPercentEncoding(QString::fromStdString(value));
  }
  return body;
}

QUrl withQuery(QUrl url, const Auth0Client::Form& fields) {
  // The text is already encoded and pure ASCII, so Latin-1 loses nothing, and StrictMode leaves
  // out the repairs that TolerantMode would try.
  url.setQuery(QString::fromLatin1(formBody(fields)), QUrl::StrictMode);
  return url;
}

nlohmann::json jsonObjectOf(const std::string& body) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // it ends in the same AppError as a JSON array or number.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) throw AppError("token response is not a JSON object");
  return json;
}

// The identity provider's own answer that the refresh token is no good
// (revoked, expired, rotated away); a gateway's or portal's error page is not.
bool refreshTokenRefused(int status, const std::string& body) {
  if (status < 400 || status > 499) return false;
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  // Reading "error" as plain json lets a number or an object there compare unequal, where reading
  // it as a string would throw.
  return json.is_object() && json.value("error", nlohmann::json()) == "invalid_grant";
}

}  // namespace

// Searches the message text, which is all init() has left of the failure. "RENEW_FAILED:
// refresh-token grant returned 503" matches as well, so init() then ends in AuthUnauthorized and
// not in AuthError.
bool isKnownCredentialError(const std::string& text) {
  static constexpr std::array<std::string_view, 5> kKnown = {
      "No Credentials were previously set",
      "An error occurred while trying to use the Refresh Token to renew the Credentials.",
      "RENEW_FAILED",
      "NO_CREDENTIALS",
      "NO_REFRESH_TOKEN",
  };
  for (auto known : kKnown) {
    if (text.find(known) != std::string::npos) return true;
  }
  return false;
}

// Narrower than isKnownCredentialError(): an AppError with RENEW_FAILED, as after a 503, does not
// end the session, while SessionRefusedError does.
bool endsSession(const std::exception& failure) {
  if (dynamic_cast<const SessionRefusedError*>(&failure) != nullptr) return true;
  const auto* platform = dynamic_cast<const PlatformException*>(&failure);
  return platform != nullptr && platform->message().starts_with("NO_CREDENTIALS");
}

// endpoint_ is computed from settings_ and options_. Members are initialised in the order the
// class declares them, so both must stand before endpoint_ there. An address that endpointFor()
// refuses makes the constructor throw.
Auth0Client::Auth0Client(Auth0Settings settings, common::module_messages::BinaryMessenger& messenger,
                         QSslConfiguration tls, Auth0ClientOptions options)
    : settings_(std::move(settings)),
      store_(messenger),
      tls_(std::move(tls)),
      options_(std::move(options)),
      endpoint_(endpointFor(settings_, options_.endpoint)),
      http_(std::make_unique<QNetworkAccessManager>()) {}

Auth0Client::~Auth0Client() = default;

QCoro::Task<> Auth0Client::init() {
  std::string failure;
  try {
    AuthCredentials credentials = co_await getCredentials();
    UiLogging::log("Expiration: " + utcIsoText(credentials.expiresAt));
    access_token_ = credentials.accessToken;
    auth_state_ = AuthAuthorized{credentials.userProfile};
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (isKnownCredentialError(failure)) {
    auth_state_ = AuthUnauthorized{};
  } else {
    auth_state_ = AuthError{failure};
  }
}

QCoro::Task<AuthCredentials> Auth0Client::getCredentials() {
  AuthCredentials stored = co_await store_.get();
  const auto due = now() + kRenewalMargin;
  // Both the stored expiry time and the check on the access token must lie beyond the margin;
  // failing one is enough for a renewal.
  if (stored.expiresAt > due && !stored.accessTokenExpiredBy(due)) {
    access_token_ = stored.accessToken;
    co_return stored;
  }
  if (!stored.refreshToken || stored.refreshToken->empty()) {
    throw SessionRefusedError("NO_REFRESH_TOKEN: stored credentials cannot be renewed");
  }
  // A set list means that a renewal is running, and later callers queue up for its result.
  // Renewing on their own, they would spend the same refresh token twice, which a provider that
  // rotates tokens may refuse.
  if (renewal_waiters_) {
    Completer<RenewalOutcome> mine;
    renewal_waiters_->push_back(mine);
    RenewalOutcome outcome = co_await mine;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    co_return std::get<AuthCredentials>(std::move(outcome));
  }
  // There is no co_await between the check above and this line, so a second caller cannot slip in
  // and start another renewal.
  renewal_waiters_.emplace();
  RenewalOutcome outcome;
  try {
    outcome = co_await renew(std::move(stored));
  } catch (...) {
    // Kept so that the waiters receive the error too. Leaving at this point would keep the list
    // set, and later callers would wait for a renewal that has ended.
    outcome = std::current_exception();
  }
  // The list is taken out and reset before anyone resumes, so a resumed caller that asks again
  // does not join a finished renewal or add to the list being walked.
  auto waiters = std::move(*renewal_waiters_);
  renewal_waiters_.reset();
  for (auto& waiter : waiters) waiter.complete(outcome);
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  co_return std::get<AuthCredentials>(std::move(outcome));
}

QCoro::Task<AuthCredentials> Auth0Client::renew(AuthCredentials stored) {
  UiLogging::log("Access token expired or near-expiry; renewing via refresh-token grant.");
  // Relies on getCredentials() having checked that a refresh token is present.
  AuthCredentials renewed = co_await refresh(*stored.refreshToken);
  // Saved before access_token_ changes: if saving throws, the caller gets the error and the old
  // token stays in place.
  co_await store_.save(renewed);
  access_token_ = renewed.accessToken;
  UiLogging::log("Renewal stored. New expiresAt=" + utcIsoText(renewed.expiresAt));
  co_return renewed;
}

QCoro::Task<> Auth0Client::login() {
  // co_await is not allowed inside a catch block, so the text is carried out and the store is
  // cleared after it.
  std::string failure;
  try {
    const PkcePair pkce = makePkcePair();
    BrowserAnswer answer = co_await authenticateInBrowser(pkce.challenge);
    listener_.close();
    // Covers both an error answer from the provider and the time limit, whose empty BrowserAnswer
    // leads to the fallback text. Credentials stored earlier stay untouched on this path, unlike
    // after an exception.
    if (!answer.code) {
      UiLogging::log("Authorization failed. No authentication code received for given user.");
      auth_state_ = AuthError{answer.errorDescription.value_or(
          "Authorization Error: The user you are trying to log in with does not have access to this system.")};
      // Makes the next attempt ask for a fresh login, so the provider's existing browser session
      // does not simply bring the same refusal again.
      next_prompt_ = "login";
      co_return;
    }
    AuthCredentials credentials = co_await exchangeCode(*answer.code, pkce.verifier);
    co_await store_.save(credentials);
    access_token_ = credentials.accessToken;
    UiLogging::log("Authorization successful. Received Access token.");
    auth_state_ = AuthAuthorized{credentials.userProfile};
    next_prompt_ = "select_account";
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  UiLogging::log("Authorization exception: " + failure);
  auth_state_ = AuthError{"Authorization Error: " + failure};
  // The token of an earlier session is stale once the store is cleared.
  access_token_.reset();
  std::string clear_failure;
  try {
    co_await store_.clear();
    co_return;
  } catch (const std::exception& e) {
    clear_failure = e.what();
  }
  UiLogging::log("Error logging out after failed authorization process: " + clear_failure);
  // Replaces the sign-in error set above, which by then stands only in the log.
  auth_state_ = AuthError{"Error logging out after authorization failed : " + clear_failure};
}

QCoro::Task<> Auth0Client::logout(bool localOnly) {
  std::optional<std::string> id_token;
  if (!localOnly) {
    try {
      // Has to be read before the store is cleared below. Without it, or with localOnly, the
      // browser step is skipped.
      id_token = (co_await store_.get()).idToken;
    } catch (const std::exception& e) {
      // Nothing stored means nothing to end at the identity provider.
      UiLogging::log(std::string("No stored credentials for browser sign-out: ") + e.what());
    }
  }
  // The local sign-out must not hang on the browser: a taken callback port or
  // a missing browser would otherwise leave the tokens on disk.
  std::optional<std::string> clear_failure;
  try {
    co_await store_.clear();
  } catch (const std::exception& e) {
    clear_failure = e.what();
  }
  access_token_.reset();
  auth_state_ = AuthUnauthorized{};
  if (id_token) {
    std::optional<std::string> browser_failure;
    try {
      co_await signOutInBrowser(*id_token);
    } catch (const std::exception& e) {
      browser_failure = e.what();
    }
    if (browser_failure) UiLogging::log("Browser sign-out failed: " + *browser_failure);
  }
  // Thrown last, so that a failed clear stops neither the change of state nor the browser
  // sign-out. A failure in the browser is merely logged.
  if (clear_failure) throw AppError("Failed to clear the stored credentials: " + *clear_failure);
}

QCoro::Task<Auth0Client::BrowserAnswer> Auth0Client::authenticateInBrowser(std::string pkce_challenge) {
  const std::string state = makeAuthState();
  ++listener_session_;
  Completer<BrowserAnswer> done;
  // Listening starts before the browser opens, since a provider that still knows the user can
  // redirect back at once.
  listener_.listen(kAuthCallbackPort, [this, state, done](const LoopbackRequest& request) {
    return signInCallback(request, state, done);
  });
  const QUrl authorize = authorizeAddress(state, pkce_challenge);
  openBrowserOrClose(authorize);
  limitWait(done, options_.signInWait, BrowserAnswer{});
  BrowserAnswer answer = co_await done;
  // Either the callback or the timer has completed `done`; dropping the timer keeps it from firing
  // after an answer.
  wait_limit_.reset();
  co_return answer;
}

QCoro::Task<> Auth0Client::signOutInBrowser(std::string id_token) {
  ++listener_session_;
  Completer<bool> done;
  listener_.listen(kAuthCallbackPort,
                   [this, done](const LoopbackRequest& request) { return signOutCallback(request, done); });
  const QUrl address = signOutAddress(id_token);
  openBrowserOrClose(address);
  limitWait(done, options_.signOutWait, false);
  const bool answered = co_await done;
  wait_limit_.reset();
  // After an answer the listener stays open for the delayed close set by the callback, so that the
  // page can still be delivered.
  if (!answered) listener_.close();
}

std::optional<std::string> Auth0Client::signInCallback(const LoopbackRequest& request, const std::string& state,
                                                       Completer<BrowserAnswer> done) {
  if (request.path != "/callback") {
    UiLogging::log("Received request to unknown path: " + request.path.toStdString());
    // A browser's own request for a page icon, for example, ends here; it completes nothing and
    // the sign-in goes on waiting.
    return std::nullopt;
  }
  UiLogging::log("Received auth callback");
  // Only the browser this sign-in opened knows the state; anything else is
  // answered alike and ignored.
  if (request.query.queryItemValue("state", QUrl::FullyDecoded).toStdString() != state) return kSignedInPage;
  BrowserAnswer answer;
  if (request.query.hasQueryItem("code")) {
    answer.code = request.query.queryItemValue("code", QUrl::FullyDecoded).toStdString();
  }
  if (request.query.hasQueryItem("error_description")) {
    answer.errorDescription = request.query.queryItemValue("error_description", QUrl::FullyDecoded).toStdString();
  }
  // After the page is written: the waiting coroutine goes on from there.
  QTimer::singleShot(0, &context_, [this, done, answer]() mutable {
    if (options_.bringWindowForward) options_.bringWindowForward();
    done.complete(answer);
  });
  closeListenerLater(2s);
  return kSignedInPage;
}

std::optional<std::string> Auth0Client::signOutCallback(const LoopbackRequest& request, Completer<bool> done) {
  if (request.path != "/callback") {
    UiLogging::log("Received request to unknown path: " + request.path.toStdString());
    return std::nullopt;
  }
  // With context_ as the receiver the call is dropped if the client is destroyed first, so `this`
  // is valid when it runs.
  QTimer::singleShot(0, &context_, [this, done]() mutable {
    if (options_.bringWindowForward) options_.bringWindowForward();
    done.complete(true);
  });
  closeListenerLater(1s);
  return kSignedOutPage;
}

// Without a browser no callback will come, so the listener gives up its port before the error goes
// on to the caller.
void Auth0Client::openBrowserOrClose(const QUrl& address) {
  try {
    options_.openBrowser(address);
  } catch (...) {
    listener_.close();
    throw;
  }
}

// Ends a wait with `on_timeout`: an empty answer at sign-in, false at sign-out. The timer lives in
// a member, so starting a new wait drops the timer of the one before.
template <class T>
void Auth0Client::limitWait(Completer<T> done, std::chrono::milliseconds limit, T on_timeout) {
  wait_limit_ = std::make_unique<QTimer>();
  wait_limit_->setSingleShot(true);
  QObject::connect(wait_limit_.get(), &QTimer::timeout, &context_,
                   [done, on_timeout]() mutable { done.complete(std::move(on_timeout)); });
  wait_limit_->start(limit);
}

void Auth0Client::closeListenerLater(std::chrono::milliseconds delay) {
  // The number is copied now and compared later. If a sign-out in session 4 sets the timer and a
  // sign-in raises the number to 5 before it fires, the new sign-in keeps its listener.
  QTimer::singleShot(delay, &context_, [this, session = listener_session_] {
    if (session == listener_session_) listener_.close();
  });
}

// The addresses and forms are built outside the coroutines: GCC 12 cannot
// take string literals in a braced initializer inside one.
QUrl Auth0Client::authorizeAddress(const std::string& state, const std::string& pkce_challenge) const {
  // The leading slash makes resolved() replace any path of endpoint_. Only the challenge travels
  // through the browser; the verifier follows in codeExchangeForm(), which ties the code to this
  // client.
  return withQuery(endpoint_.resolved(QUrl("/authorize")), {{"response_type", "code"},
                                                            {"client_id", settings_.auth0ClientId},
                                                            {"redirect_uri", kAuth0RedirectUri},
                                                            {"audience", settings_.authAudience},
                                                            {"scope", kAuthScopes},
                                                            {"prompt", next_prompt_},
                                                            {"state", state},
                                                            {"code_challenge", pkce_challenge},
                                                            {"code_challenge_method", "S256"}});
}

QUrl Auth0Client::signOutAddress(const std::string& id_token) const {
  return withQuery(endpoint_.resolved(QUrl("/oidc/logout")), {{"id_token_hint", id_token},
                                                              {"post_logout_redirect_uri", kAuth0RedirectUri},
                                                              {"client_id", settings_.auth0ClientId}});
}

// OAuth requires the redirect address here to equal the one sent with the authorize request, so
// both use the same constant.
Auth0Client::Form Auth0Client::codeExchangeForm(const std::string& code, const std::string& verifier) const {
  return {{"grant_type", "authorization_code"}, {"client_id", settings_.auth0ClientId}, {"code", code},
          {"redirect_uri", kAuth0RedirectUri},  {"audience", settings_.authAudience},   {"code_verifier", verifier}};
}

Auth0Client::Form Auth0Client::refreshForm(const std::string& refresh_token) const {
  return {{"grant_type", "refresh_token"},
          {"client_id", settings_.auth0ClientId},
          {"refresh_token", refresh_token},
          {"scope", kAuthScopes}};
}

QCoro::Task<AuthCredentials> Auth0Client::exchangeCode(std::string code, std::string verifier) {
  HttpAnswer answer = co_await postForm("/oauth/token", codeExchangeForm(code, verifier));
  if (answer.status != 200) {
    UiLogging::log("Failed to exchange auth code for tokens. Status: " + std::to_string(answer.status) +
                   ", Body: " + answer.body);
    // Status and body go to the log; login() puts just this short text into the auth state.
    throw AppError("Failed to exchange auth code for tokens");
  }
  UiLogging::log("Exchanged auth code for tokens successfully.");
  co_return credentialsFromTokenResponse(jsonObjectOf(answer.body), now());
}

QCoro::Task<AuthCredentials> Auth0Client::refresh(std::string refresh_token) {
  HttpAnswer answer = co_await postForm("/oauth/token", refreshForm(refresh_token));
  if (answer.status != 200) {
    UiLogging::log("Refresh-token grant failed. Status: " + std::to_string(answer.status) + ", Body: " + answer.body);
    const std::string failure = "RENEW_FAILED: refresh-token grant returned " + std::to_string(answer.status);
    // A 400 with "invalid_grant" ends the session. A 400 with another error, or a 502, becomes a
    // plain AppError, and the stored credentials can be tried again.
    if (refreshTokenRefused(answer.status, answer.body)) throw SessionRefusedError(failure);
    throw AppError(failure);
  }
  UiLogging::log("Refresh-token grant successful.");
  // A refresh answer need not contain a new refresh token, so the one just used is handed on as
  // well.
  co_return credentialsFromTokenResponse(jsonObjectOf(answer.body), now(), std::move(refresh_token));
}

// Taken by value, so the coroutine frame holds its own path and fields.
QCoro::Task<Auth0Client::HttpAnswer> Auth0Client::postForm(QString path, Form fields) {
  QNetworkRequest request(endpoint_.resolved(QUrl(path)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  request.setSslConfiguration(tls_);
  // Counts time without any data moving, not the length of the whole request.
  request.setTransferTimeout(kTokenRequestTimeoutMs);
  // The coroutine can resume from inside the reply's finished signal, where deleting the reply
  // directly is not allowed; deleteLater() puts that off.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(http_->post(request, formBody(fields)),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  co_await reply.get();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means that no HTTP answer came, as with a lost connection or a timeout. Answers such
  // as 400 or 500 are returned, and the caller judges them.
  if (!status.isValid()) throw AppError("token request failed: " + reply->errorString().toStdString());
  co_return HttpAnswer{status.toInt(), reply->readAll().toStdString()};
}

}  // namespace app
