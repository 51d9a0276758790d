/*
 * Runs IdentityServer behind an HTTPS server on the loopback and drives it as a client would, from
 * /authorize through the token exchange to renewal and sign-out. Each fixture test gets its own
 * server, key and clock, and the clock is moved by hand, so expiry needs no waiting. Helpers build
 * a request the server accepts, and the table tests replace one parameter at a time, so that a
 * refusal can be traced to that parameter. Tokens are verified against the fixture's own key.
 */
#include "lab/servers/identity_server.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lab/servers/avatar_png.h"
#include "lab/servers/jwt.h"
#include "lab/servers/pkce.h"
#include "lab/servers/test_support.h"
#include "lab/servers/url.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClientId = "hxLabClient000000000000000000000";
constexpr const char* kAudience = "https://198.51.100.82";
constexpr const char* kRedirect = "http://127.0.0.1:41415/callback";
// 45 characters, within the 43 to 128 that PKCE allows for a verifier.
constexpr const char* kVerifier = "lab-verifier-0123456789-0123456789-0123456789";
constexpr const char* kScope = "openid profile email offline_access";

class IdentityServerTest : public ::testing::Test {
 protected:
  // identity_ gets its own copy of key_, so the tests can check signatures and the JWKS against
  // the same key.
  IdentityServerTest()
      : tls_(testing::makeLoopbackTls(dir_.path())),
        key_(*SigningKey::generate()),
        identity_(settings(), key_, [this] { return now_.load(); }),
        server_(tls_, [this](httplib::Server& server) { identity_.attach(server); }),
        client_(testing::loopbackClient(server_.port(), tls_.ca)) {}

  // The 120 s lifetime gives the expiry tests a known figure, and lab_controls registers the
  // /lab/revoke route that the refresh test calls. The code lifetime keeps its default.
  static IdentitySettings settings() {
    IdentitySettings settings;
    settings.token_lifetime = 120s;
    settings.permissions = {"halcyra:hx_lab:client:create", "halcyra:other_net:client:create"};
    settings.lab_controls = true;
    return settings;
  }

  // A request that authorize() accepts as it stands. The state holds a blank so that its encoding
  // is exercised, and the challenge is derived from kVerifier, which exchangeForm() sends later.
  static httplib::Params authorizeParams() {
    return {{"response_type", "code"},          {"client_id", kClientId},
            {"redirect_uri", kRedirect},        {"audience", kAudience},
            {"scope", kScope},                  {"prompt", "login"},
            {"state", "st ate~1"},              {"code_challenge", s256Challenge(kVerifier)},
            {"code_challenge_method", "S256"}};
  }

  httplib::Result authorize(const httplib::Params& params) {
    return client_->Get("/authorize", params, httplib::Headers{});
  }

  // The query parameters of the Location of a 302 to the loopback callback.
  // httplib 0.11 hands header values back percent-decoded, so the states
  // used here hold no '&', '=', '+' or '#'.
  static httplib::Params callbackQuery(const httplib::Result& answer) {
    httplib::Params query;
    const std::string location = answer->get_header_value("Location");
    EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?")) << location;
    httplib::detail::parse_query_text(location.substr(location.find('?') + 1), query);
    return query;
  }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
  // failed request gives an empty text, which the token endpoint refuses as a missing code.
  std::string issueCode(const httplib::Params& params = authorizeParams()) {
    const auto answer = authorize(params);
    EXPECT_TRUE(answer && answer->status == 302);
    if (!answer) return "";
    const auto query = callbackQuery(answer);
    const auto code = query.find("code");
    return code == query.end() ? "" : code->second;
  }

  httplib::Result token(const httplib::Params& form) { return client_->Post("/oauth/token", form); }

  // Repeats the client_id and redirect_uri of authorizeParams(), since the server compares both
  // with the grant. The audience is sent too, but the server takes it from the grant.
  static httplib::Params exchangeForm(const std::string& code) {
    return {{"grant_type", "authorization_code"}, {"client_id", kClientId},  {"code", code},
            {"redirect_uri", kRedirect},          {"audience", kAudience},   {"code_verifier", kVerifier}};
  }

  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result. On failure an empty JSON value is returned and the test goes on.
  nlohmann::json verified(const std::string& token) {
    auto claims = verifyJwt(token, key_.publicKey());
    EXPECT_TRUE(claims) << claims.error().message();
    return claims ? *claims : nlohmann::json();
  }

  // Member order matters: later members are built from earlier ones, and destruction runs
  // backwards, so the client and the server go before identity_, whose handlers the server calls.
  testing::TempDir dir_;
  testing::TlsFiles tls_;
  SigningKey key_;
  // Atomic because the server's threads read it while the test thread moves it.
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::now()};
  IdentityServer identity_;
  testing::RunningServer server_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(IdentityServerTest, CodeFlowWithPkceIssuesSignedTokensCarryingThePermissions) {
  const auto redirect = authorize(authorizeParams());
  ASSERT_TRUE(redirect);
  ASSERT_EQ(redirect->status, 302);
  const auto query = callbackQuery(redirect);
  EXPECT_EQ(query.find("state")->second, "st ate~1");
  ASSERT_EQ(query.count("code"), 1u);

  const auto answer = token(exchangeForm(query.find("code")->second));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  const auto body = nlohmann::json::parse(answer->body);
  EXPECT_EQ(body["token_type"], "Bearer");
  EXPECT_EQ(body["expires_in"], 120);
  EXPECT_EQ(body["scope"], kScope);
  EXPECT_FALSE(body["refresh_token"].get<std::string>().empty());

  // Token times are whole seconds, so the clock is cut down the same way. Nothing moves it during
  // this test, which makes iat exact and exp exactly 120 later.
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(now_.load().time_since_epoch()).count();
  const auto access = verified(body["access_token"]);
  EXPECT_EQ(access["iss"], "https://198.51.100.81/");
  EXPECT_EQ(access["sub"], "lab|hx-user");
  // The access token's audience is an array holding the API, while the ID token below is addressed
  // to the client as a plain text.
  EXPECT_EQ(access["aud"], nlohmann::json::array({kAudience}));
  EXPECT_EQ(access["iat"], now);
  EXPECT_EQ(access["exp"], now + 120);
  EXPECT_EQ(access["scope"], kScope);
  EXPECT_EQ(access["ai.korvane.tessaro"]["permissions"],
            nlohmann::json::array({"halcyra:hx_lab:client:create", "halcyra:other_net:client:create"}));

  const auto id = verified(body["id_token"]);
  EXPECT_EQ(id["aud"], kClientId);
  EXPECT_EQ(id["sub"], "lab|hx-user");
  EXPECT_EQ(id["exp"], now + 120);
  EXPECT_EQ(id["email_verified"], true);
  for (const char* claim : {"name", "email", "nickname", "iss", "iat"}) EXPECT_TRUE(id.contains(claim)) << claim;
  EXPECT_EQ(id["given_name"], "Lab");
  EXPECT_EQ(id["family_name"], "User");
  EXPECT_EQ(id["email"], "hx-user@lab.example");
  EXPECT_EQ(id["picture"], "https://198.51.100.81/avatar/hx-user.png");
}

TEST_F(IdentityServerTest, ServesTheUsersPictureAtItsAddress) {
  const auto answer = client_->Get("/avatar/hx-user.png");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(answer->body, avatarPng());
}

TEST_F(IdentityServerTest, JwksPublishesTheSigningKey) {
  const auto answer = client_->Get("/.well-known/jwks.json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer->body)["keys"], nlohmann::json::array({key_.jwk()}));
}

// These rows fail the first stage of authorize(), where the answer must be a 400 without Location:
// a redirect would lead the browser to an address the server has not accepted.
TEST_F(IdentityServerTest, AuthorizeRefusesUnknownClientsAndRedirectsWithoutFollowingThem) {
  struct Row {
    std::string name, param, value;
  };
  const Row rows[] = {
      {"wrong client_id", "client_id", "someoneElse00000000000000000000"},
      {"no client_id", "client_id", ""},
      {"redirect to another host", "redirect_uri", "https://evil.example/callback"},
      {"redirect to localhost", "redirect_uri", "http://localhost:41415/callback"},
      {"redirect over https", "redirect_uri", "https://127.0.0.1:41415/callback"},
      {"redirect to another path", "redirect_uri", "http://127.0.0.1:41415/steal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto params = authorizeParams();
    // Params is a multimap: without the erase the request would carry both the old and the new
    // value.
    params.erase(row.param);
    params.emplace(row.param, row.value);
    const auto answer = authorize(params);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_FALSE(answer->has_header("Location"));
    EXPECT_EQ(nlohmann::json::parse(answer->body)["error"], "invalid_request");
  }
}

// Here client_id and redirect_uri are good, so the error travels in the redirect, together with
// the state that lets the client match it to its request.
TEST_F(IdentityServerTest, AuthorizeSendsOtherErrorsBackToTheClient) {
  struct Row {
    std::string name, param, value, error;
  };
  const Row rows[] = {
      {"implicit flow", "response_type", "token", "unsupported_response_type"},
      {"plain method", "code_challenge_method", "plain", "invalid_request"},
      {"no challenge", "code_challenge", "", "invalid_request"},
      {"short challenge", "code_challenge", "abc", "invalid_request"},
      {"unknown prompt", "prompt", "bogus", "invalid_request"},
      {"unknown audience", "audience", "https://elsewhere", "access_denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto params = authorizeParams();
    params.erase(row.param);
    params.emplace(row.param, row.value);
    const auto answer = authorize(params);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302);
    const auto query = callbackQuery(answer);
    EXPECT_EQ(query.find("error")->second, row.error);
    EXPECT_EQ(query.find("state")->second, "st ate~1");
    EXPECT_FALSE(query.find("error_description")->second.empty());
    // A refused request must not hand out a code next to the error.
    EXPECT_EQ(query.count("code"), 0u);
  }
}

TEST_F(IdentityServerTest, TokenExchangeRefusesWhatDoesNotMatchTheCode) {
  struct Row {
    std::string name, param, value;
    int status;
    std::string error;
  };
  // The two 400 rows are refused in token(), before the code is looked at; the others reach the
  // code and get 403. The other redirect_uri differs only in its port, 41416 instead of 41415.
  const Row rows[] = {
      {"wrong verifier", "code_verifier", "another-verifier-0123456789-0123456789-0123", 403, "invalid_grant"},
      {"no verifier", "code_verifier", "", 403, "invalid_grant"},
      {"wrong client_id", "client_id", "someoneElse00000000000000000000", 400, "invalid_client"},
      {"other redirect_uri", "redirect_uri", "http://127.0.0.1:41416/callback", 403, "invalid_grant"},
      {"unknown code", "code", "made-up", 403, "invalid_grant"},
      {"unknown grant type", "grant_type", "password", 400, "unsupported_grant_type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh code for each row: a refused exchange may already have spent its code, and reusing
    // it would make later rows fail for that reason instead.
    auto form = exchangeForm(issueCode());
    form.erase(row.param);
    form.emplace(row.param, row.value);
    const auto answer = token(form);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    const auto body = nlohmann::json::parse(answer->body);
    EXPECT_EQ(body["error"], row.error);
    EXPECT_FALSE(body.contains("access_token"));
  }
}

TEST_F(IdentityServerTest, ACodeIsUsedOnceAndExpires) {
  const std::string code = issueCode();
  ASSERT_EQ(token(exchangeForm(code))->status, 200);
  EXPECT_EQ(token(exchangeForm(code))->status, 403);

  // A wrong verifier spends the code too, so it cannot be guessed at.
  const std::string spent = issueCode();
  auto wrong = exchangeForm(spent);
  wrong.erase("code_verifier");
  // 43 characters, the shortest a PKCE verifier may be, so its length is no ground for the
  // refusal.
  wrong.emplace("code_verifier", std::string(43, 'x'));
  ASSERT_EQ(token(wrong)->status, 403);
  EXPECT_EQ(token(exchangeForm(spent))->status, 403);

  const std::string late = issueCode();
  // The code has not been presented yet, so its age alone explains the refusal.
  now_ = now_.load() + 61s;
  EXPECT_EQ(token(exchangeForm(late))->status, 403);
}

// token() checks the content type first, so the valid grant type in this JSON body makes no
// difference.
TEST_F(IdentityServerTest, TokenRequestMustBeAForm) {
  const auto answer = client_->Post("/oauth/token", nlohmann::json{{"grant_type", "authorization_code"}}.dump(),
                                    "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(nlohmann::json::parse(answer->body)["error"], "invalid_request");
}

TEST_F(IdentityServerTest, RefreshGrantRenewsUntilRevokedAndOmitsRefreshToken) {
  const auto first = nlohmann::json::parse(token(exchangeForm(issueCode()))->body);
  const long long issued = verified(first["access_token"])["iat"];
  const std::string refresh_token = first["refresh_token"];
  const httplib::Params form = {
      {"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", refresh_token}, {"scope", kScope}};
  // 300 s is well past the 120 s token lifetime, but the stored refresh token has no expiry. The
  // new token counts from the renewal: iat is issued + 300 and exp is issued + 420.
  now_ = now_.load() + 300s;
  const auto renewed = token(form);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  const auto body = nlohmann::json::parse(renewed->body);
  EXPECT_FALSE(body.contains("refresh_token"));
  const auto access = verified(body["access_token"]);
  EXPECT_EQ(access["iat"], issued + 300);
  EXPECT_EQ(access["exp"], issued + 420);
  EXPECT_TRUE(access.contains("ai.korvane.tessaro"));

  auto wider = form;
  wider.erase("scope");
  // "openid" was granted but "admin" was not, and one word too many refuses the whole request.
  wider.emplace("scope", "openid admin");
  EXPECT_EQ(token(wider)->status, 400);
  auto other_client = form;
  other_client.erase("client_id");
  other_client.emplace("client_id", "someoneElse00000000000000000000");
  EXPECT_EQ(token(other_client)->status, 400);

  ASSERT_EQ(client_->Post("/lab/revoke")->status, 204);
  const auto refused = token(form);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], "invalid_grant");
}

TEST_F(IdentityServerTest, ReusingACodeRevokesTheRefreshTokenItGave) {
  const std::string code = issueCode();
  const std::string refresh_token = nlohmann::json::parse(token(exchangeForm(code))->body)["refresh_token"];
  // The second exchange is refused and, through redeemCode(), also revokes the refresh token the
  // first one gave.
  ASSERT_EQ(token(exchangeForm(code))->status, 403);
  // No scope is sent, which the refresh grant allows, so the 403 comes from the revoked token.
  const auto answer =
      token({{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", refresh_token}});
  EXPECT_EQ(answer->status, 403);
}

TEST_F(IdentityServerTest, WithoutOfflineAccessThereIsNoRefreshToken) {
  auto params = authorizeParams();
  params.erase("scope");
  // The code carries the scope asked for at /authorize, so leaving offline_access out here decides
  // what the later exchange returns.
  params.emplace("scope", "openid profile");
  const auto body = nlohmann::json::parse(token(exchangeForm(issueCode(params)))->body);
  EXPECT_TRUE(body.contains("access_token"));
  EXPECT_FALSE(body.contains("refresh_token"));
}

TEST_F(IdentityServerTest, LogoutEndsTheUsersRefreshTokensAndReturnsToTheLoopback) {
  const auto tokens = nlohmann::json::parse(token(exchangeForm(issueCode()))->body);
  const httplib::Params renew = {
      {"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", tokens["refresh_token"]}};
  // Shows that the token works before sign-out. Renewal does not replace it, so the same form
  // serves to the end of the test.
  ASSERT_EQ(token(renew)->status, 200);

  // The hint is genuine, so the foreign return address alone causes the refusal.
  const httplib::Params elsewhere = {{"id_token_hint", tokens["id_token"]},
                                     {"post_logout_redirect_uri", "https://evil.example/"},
                                     {"client_id", kClientId}};
  EXPECT_EQ(client_->Get("/oidc/logout", elsewhere, httplib::Headers{})->status, 400);
  const httplib::Params forged = {{"id_token_hint", "a.b.c"}, {"post_logout_redirect_uri", kRedirect}};
  EXPECT_EQ(client_->Get("/oidc/logout", forged, httplib::Headers{})->status, 400);
  // Neither refused sign-out may have revoked anything.
  EXPECT_EQ(token(renew)->status, 200);

  // An expired hint still names its user.
  now_ = now_.load() + 1h;
  const httplib::Params logout = {
      {"id_token_hint", tokens["id_token"]}, {"post_logout_redirect_uri", kRedirect}, {"client_id", kClientId}};
  const auto answer = client_->Get("/oidc/logout", logout, httplib::Headers{});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->get_header_value("Location"), kRedirect);
  EXPECT_EQ(token(renew)->status, 403);
}

TEST(IdentityServerControls, RevokeExistsOnlyWhenLabControlsAreOn) {
  testing::TempDir dir;
  const auto tls = testing::makeLoopbackTls(dir.path());
  // Declared before the server so that it is destroyed after it, as the attached handlers need it.
  IdentityServer identity(IdentitySettings{}, *SigningKey::generate());
  testing::RunningServer server(tls, [&](httplib::Server& s) { identity.attach(s); });
  // A 404 shows that the route was not registered, rather than registered and refusing.
  EXPECT_EQ(testing::loopbackClient(server.port(), tls.ca)->Post("/lab/revoke")->status, 404);
}

}  // namespace
}  // namespace lab
