/*
 * Answers the sign-in requests of one OAuth client: a browser's request for a code, the exchange
 * of that code for tokens, renewal by refresh token, and sign-out. authorize() files a code with
 * its PKCE challenge in grants_, token() dispatches to the two grant handlers that read the store,
 * and logout() revokes in it. Handlers may run on several threads at once; the settings, key and
 * clock are const, and the changing state sits in grants_, which locks itself. The order of the
 * checks decides which error a client sees.
 */
#include "lab/servers/identity_server.h"

#include <cstdio>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lab/servers/avatar_png.h"
#include "lab/servers/identity_tokens.h"
#include "lab/servers/jwt.h"
#include "lab/servers/pkce.h"
#include "lab/servers/url.h"

namespace lab {
namespace {

void jsonError(httplib::Response& response, int status, const std::string& error, const std::string& description) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                       "application/json");
}

// Errors after the redirect address is known to be ours go back to the client
// (RFC 6749 section 4.1.2.1).
void redirectError(httplib::Response& response, const std::string& redirect_uri, const std::string& state,
                   const std::string& error, const std::string& description) {
  // The '?' assumes an address without a query of its own. The values are encoded so that a blank
  // or '&' in a description cannot split the query.
  std::string location = redirect_uri + "?error=" + encodeQueryValue(error) +
                         "&error_description=" + encodeQueryValue(description);
  // The client's state is echoed so that it can match the answer to its request, and left out when
  // none was sent.
  if (!state.empty()) location += "&state=" + encodeQueryValue(state);
  response.set_redirect(location, 302);
}

// Blank-separated words of `requested` that are all in `granted`.
bool scopeWithin(const std::string& requested, const std::string& granted) {
  // An empty request has no words and passes, which refreshTokenGrant() relies on when no scope is
  // sent. For "openid admin" against "openid profile", the first word passes and "admin" returns
  // false.
  std::istringstream words(requested);
  for (std::string word; words >> word;) {
    if (!scopeHas(granted, word)) return false;
  }
  return true;
}

}  // namespace

// grants_ is built from the members, because the parameters have been moved from by then. This
// needs settings_ and now_ declared before grants_ in the class.
IdentityServer::IdentityServer(IdentitySettings settings, SigningKey key, SystemNow now)
    : settings_(std::move(settings)),
      key_(std::move(key)),
      now_(std::move(now)),
      grants_(settings_.code_lifetime, now_) {}

void IdentityServer::attach(httplib::Server& server) {
  server.Get("/authorize", [this](const auto& request, auto& response) { authorize(request, response); });
  server.Post("/oauth/token", [this](const auto& request, auto& response) { token(request, response); });
  server.Get("/oidc/logout", [this](const auto& request, auto& response) { logout(request, response); });
  server.Get("/.well-known/jwks.json", [this](const auto&, auto& response) {
    // The inner braces make `keys` an array, as a JWKS requires, here with the one signing key.
    response.set_content(nlohmann::json{{"keys", {key_.jwk()}}}.dump(), "application/json");
  });
  server.Get(settings_.user.picture_path, [](const auto&, auto& response) {
    // Built on the first request and then shared; the language makes the initialisation of a local
    // static thread-safe.
    static const std::string picture = avatarPng();
    response.set_content(picture, "image/png");
  });
  // Without the flag the route is not registered at all, so the request gets a 404 like an unknown
  // path.
  if (settings_.lab_controls) {
    // Lab-only: lets a test end every session, as an administrator would.
    server.Post("/lab/revoke", [this](const auto&, auto& response) {
      grants_.revokeAll();
      std::fputs("lab-identity: all refresh tokens revoked (lab control)\n", stderr);
      response.status = 204;
    });
  }
}

// Checks in two stages. Until client_id and redirect_uri are accepted, errors are answered
// directly, since a redirect would send the browser to an address not yet checked; after that,
// errors go back to redirect_uri.
void IdentityServer::authorize(const httplib::Request& request, httplib::Response& response) {
  const std::string client_id = request.get_param_value("client_id");
  const std::string redirect_uri = request.get_param_value("redirect_uri");
  if (client_id != settings_.client_id) {
    jsonError(response, 400, "invalid_request", "Unknown client_id");
    return;
  }
  if (!isLoopbackCallback(redirect_uri)) {
    jsonError(response, 400, "invalid_request", "redirect_uri must be http://127.0.0.1:<port>/callback");
    return;
  }
  const std::string state = request.get_param_value("state");
  const std::string prompt = request.get_param_value("prompt");
  // The empty entry covers a request without prompt, as get_param_value() gives an empty text for
  // a missing parameter.
  static const std::set<std::string> kPrompts = {"", "none", "login", "consent", "select_account"};
  if (request.get_param_value("response_type") != "code") {
    redirectError(response, redirect_uri, state, "unsupported_response_type", "response_type must be code");
  } else if (request.get_param_value("code_challenge_method") != "S256") {
    redirectError(response, redirect_uri, state, "invalid_request", "code_challenge_method must be S256");
  } else if (!isValidCodeChallenge(request.get_param_value("code_challenge"))) {
    redirectError(response, redirect_uri, state, "invalid_request", "code_challenge is missing or malformed");
  } else if (!kPrompts.contains(prompt)) {
    redirectError(response, redirect_uri, state, "invalid_request", "Unsupported prompt: " + prompt);
  } else if (request.get_param_value("audience") != settings_.audience) {
    redirectError(response, redirect_uri, state, "access_denied",
                  "Service not found: " + request.get_param_value("audience"));
  } else {
    // The lab user is signed in at once, whatever the prompt: there is no page.
    const std::string code = grants_.issueCode(CodeGrant{client_id, redirect_uri, settings_.audience,
                                                         request.get_param_value("scope"),
                                                         request.get_param_value("code_challenge"),
                                                         settings_.user.subject});
    // Only the code travels through the browser; the challenge stays in the grant, to be checked
    // against the verifier in the token request.
    std::string location = redirect_uri + "?code=" + encodeQueryValue(code);
    if (!state.empty()) location += "&state=" + encodeQueryValue(state);
    response.set_redirect(location, 302);
  }
}

void IdentityServer::token(const httplib::Request& request, httplib::Response& response) {
  // A prefix match, so a header with parameters such as "; charset=UTF-8" is accepted too.
  if (!request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    jsonError(response, 400, "invalid_request", "Content-Type must be application/x-www-form-urlencoded");
    return;
  }
  if (request.get_param_value("client_id") != settings_.client_id) {
    jsonError(response, 400, "invalid_client", "Unknown client_id");
    return;
  }
  const std::string grant_type = request.get_param_value("grant_type");
  if (grant_type == "authorization_code") {
    authorizationCodeGrant(request, response);
  } else if (grant_type == "refresh_token") {
    refreshTokenGrant(request, response);
  } else {
    jsonError(response, 400, "unsupported_grant_type", "Unsupported grant_type: " + grant_type);
  }
}

// Redeems the code before comparing anything else, so a request that fails a later check has still
// spent it and the client must start again at /authorize.
void IdentityServer::authorizationCodeGrant(const httplib::Request& request, httplib::Response& response) {
  const std::string code = request.get_param_value("code");
  if (code.empty()) {
    jsonError(response, 400, "invalid_request", "Missing code");
    return;
  }
  const auto grant = grants_.redeemCode(code);
  if (!grant) {
    jsonError(response, 403, "invalid_grant", "Invalid authorization code");
    return;
  }
  if (grant->client_id != request.get_param_value("client_id") ||
      grant->redirect_uri != request.get_param_value("redirect_uri")) {
    jsonError(response, 403, "invalid_grant", "The code was issued for another client or redirect_uri");
    return;
  }
  // The verifier must hash to the challenge stored with the code, which ties this request to the
  // client that began the flow.
  if (!verifierMatchesChallenge(request.get_param_value("code_verifier"), grant->code_challenge)) {
    jsonError(response, 403, "invalid_grant", "Failed to verify code verifier");
    return;
  }
  const RefreshGrant tokens{grant->client_id, grant->audience, grant->scope, grant->subject};
  std::optional<std::string> refresh_token;
  // Tied to the code, so that presenting the code again revokes this token. Without offline_access
  // the optional stays empty.
  if (scopeHas(grant->scope, "offline_access")) refresh_token = grants_.issueRefreshToken(tokens, code);
  auto body = tokenResponse(settings_, key_, tokens, refresh_token, now_());
  if (!body) {
    jsonError(response, 500, "server_error", body.error().message());
    return;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(body->dump(), "application/json");
}

void IdentityServer::refreshTokenGrant(const httplib::Request& request, httplib::Response& response) {
  const std::string refresh_token = request.get_param_value("refresh_token");
  if (refresh_token.empty()) {
    jsonError(response, 400, "invalid_request", "Missing refresh_token");
    return;
  }
  auto grant = grants_.findRefreshToken(refresh_token);
  // An unknown token and one of another client get the same answer, so it does not tell which was
  // the case.
  if (!grant || grant->client_id != request.get_param_value("client_id")) {
    jsonError(response, 403, "invalid_grant", "Unknown or invalid refresh token.");
    return;
  }
  const std::string requested = request.get_param_value("scope");
  if (!scopeWithin(requested, grant->scope)) {
    jsonError(response, 400, "invalid_scope", "The requested scope exceeds the scope granted");
    return;
  }
  // findRefreshToken() returned a copy, so a narrower scope holds for this answer only. With
  // "openid profile" granted and "openid" asked now, the next request may ask for "openid profile"
  // again.
  if (!requested.empty()) grant->scope = requested;
  // No rotation: the answer omits refresh_token and the client keeps its own.
  auto body = tokenResponse(settings_, key_, *grant, std::nullopt, now_());
  if (!body) {
    jsonError(response, 500, "server_error", body.error().message());
    return;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(body->dump(), "application/json");
}

// The checks all come before revokeSubject(), so a refused request ends no session. Without
// id_token_hint the lab user is signed out.
void IdentityServer::logout(const httplib::Request& request, httplib::Response& response) {
  const std::string client_id = request.get_param_value("client_id");
  const std::string return_to = request.get_param_value("post_logout_redirect_uri");
  if (!client_id.empty() && client_id != settings_.client_id) {
    jsonError(response, 400, "invalid_request", "Unknown client_id");
    return;
  }
  if (!return_to.empty() && !isLoopbackCallback(return_to)) {
    jsonError(response, 400, "invalid_request", "post_logout_redirect_uri must be http://127.0.0.1:<port>/callback");
    return;
  }
  // The hint names whose session ends; an expired hint still names its user.
  std::string subject = settings_.user.subject;
  if (request.has_param("id_token_hint")) {
    const auto claims = verifyJwt(request.get_param_value("id_token_hint"), key_.publicKey());
    if (!claims || !claims->contains("sub") || !claims->at("sub").is_string() ||
        claims->value("iss", "") != settings_.issuer) {
      jsonError(response, 400, "invalid_request", "id_token_hint is not a token of this issuer");
      return;
    }
    subject = claims->at("sub").get<std::string>();
  }
  // Removes refresh tokens only; tokens already signed are not recalled and run to their own
  // expiry.
  grants_.revokeSubject(subject);
  if (return_to.empty()) {
    response.set_content("Signed out.\n", "text/plain");
  } else {
    response.set_redirect(return_to, 302);
  }
}

}  // namespace lab
