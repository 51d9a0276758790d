#include "lab/servers/registration_server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lab/servers/identity_tokens.h"
#include "lab/servers/jwt.h"
#include "lab/servers/node_name.h"
#include "lab/servers/run_program.h"
#include "lab/servers/test_support.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBase = "/access/v1/registration/halcyra/hx_lab";
constexpr const char* kSubject = "lab|hx-user";

// Members are initialised in the order they are declared: dir_ must exist before the TLS files and
// the CA are written into it, and key_, settings_ and registry_ before registration_ takes them.
// Destruction runs backwards, so the server thread is joined while the objects its routes use are
// still alive, and the folder goes last.
class RegistrationServerTest : public ::testing::Test {
 protected:
  RegistrationServerTest()
      : tls_(testing::makeLoopbackTls(dir_.path())),
        nebula_ca_(testing::makeNebulaCa(dir_.path())),
        key_(*SigningKey::generate()),
        registration_(TokenVerifier(key_.publicKey(), settings_.issuer, settings_.audience),
                      NebulaCertSigner(HX_NEBULA_CERT, nebula_ca_.crt, nebula_ca_.key), registry_, true),
        server_(tls_, [this](httplib::Server& server) { registration_.attach(server); }),
        client_(testing::loopbackClient(server_.port(), tls_.ca)) {
    client_->set_bearer_token_auth(accessToken().c_str());
  }

  // Client id and audience come from the settings passed in, while registration_ keeps expecting
  // those of settings_. A test can therefore copy settings_, change one field and get a token that
  // is wrong in that respect alone.
  std::string accessToken(const IdentitySettings& settings) {
    return *signJwt(accessTokenClaims(settings, {settings.client_id, settings.audience, "openid", kSubject},
                                      std::chrono::system_clock::now()),
                    key_);
  }
  std::string accessToken() { return accessToken(settings_); }

  // The subject defaults to the one in the bearer token; a different one is expected to be
  // answered with 403.
  httplib::Result create(const std::string& device_id, const std::string& public_key,
                         const std::string& subject = kSubject) {
    const nlohmann::json body = {{"auth0_sub", subject}, {"device_id", device_id}, {"public_key", public_key}};
    return client_->Post(std::string(kBase) + "/client/create", body.dump(), "application/json");
  }

  static void expectError(const httplib::Result& answer, int status, const std::string& code) {
    // ASSERT_TRUE returns from this helper only, not from the calling test. It has to come first
    // because a request without an answer has no response to dereference.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << answer->body;
    const auto body = nlohmann::json::parse(answer->body, nullptr, false);
    EXPECT_EQ(body.value("error_code", ""), code) << answer->body;
  }

  testing::TempDir dir_;
  testing::TlsFiles tls_;
  testing::NebulaCa nebula_ca_;
  SigningKey key_;
  IdentitySettings settings_;
  NodeRegistry registry_{1, 2};
  RegistrationServer registration_;
  testing::RunningServer server_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(RegistrationServerTest, RefusesRequestsWithoutAValidGrantingToken) {
  IdentitySettings expired = settings_;
  // Gives a token that has expired before it is sent, without any waiting.
  expired.token_lifetime = -1s;
  IdentitySettings other_network = settings_;
  // Each permission misses in one part: the first allows create on another network, the second
  // names this network but allows only read. Together they still must not add up to a grant.
  other_network.permissions = {"halcyra:other_net:client:create", "halcyra:hx_lab:client:read"};
  IdentitySettings other_audience = settings_;
  other_audience.audience = "https://elsewhere";
  const SigningKey stranger = *SigningKey::generate();
  const std::string good = accessToken();
  // The claims are those of a good token and only the signing key differs, so nothing but the
  // signature can cause the refusal.
  const std::string forged = *signJwt(*verifyJwt(good, key_.publicKey()), stranger);
  struct Row {
    std::string name;
    std::optional<std::string> token;
    int status;
  };
  const Row rows[] = {
      {"no token", std::nullopt, 401},
      {"forged signature", forged, 401},
      {"garbage", "not-a-token", 401},
      {"expired", accessToken(expired), 401},
      {"other audience", accessToken(other_audience), 401},
      {"no permission for the network", accessToken(other_network), 403},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // client_ already carries the good token, and the first row must send none, so each row gets a
    // new client.
    auto client = testing::loopbackClient(server_.port(), tls_.ca);
    if (row.token) client->set_bearer_token_auth(row.token->c_str());
    // With a good token both paths answer 200 in the next test, so a refusal here comes from the
    // token.
    for (const std::string path : {"/exitnode/list", "/client/config/hx-abc"}) {
      expectError(client->Get(kBase + path), row.status, row.status == 401 ? "UnauthorizedError" : "ForbiddenError");
    }
    const nlohmann::json body = {{"auth0_sub", kSubject}, {"device_id", "d"}, {"public_key", ""}};
    expectError(client->Post(std::string(kBase) + "/client/create", body.dump(), "application/json"), row.status,
                row.status == 401 ? "UnauthorizedError" : "ForbiddenError");
  }
  // Every row asked to create device d; an entry here would mean that a refused request had still
  // registered a node.
  EXPECT_FALSE(registry_.find(*nodeNameForDevice("d")));
}

TEST_F(RegistrationServerTest, AnswersTheLabNetwork) {
  const auto exits = client_->Get(std::string(kBase) + "/exitnode/list");
  ASSERT_EQ(exits->status, 200);
  // Comparing parsed values ignores key order and spacing, yet a missing or additional field still
  // fails.
  EXPECT_EQ(nlohmann::json::parse(exits->body),
            nlohmann::json::parse(R"([{"public_ip":"203.0.113.20","nebula_ip":"10.42.0.20","region":"lab",)"
                                  R"("number":1,"name":"lab-exit"}])"));
  const auto dns = client_->Get(std::string(kBase) + "/dnsrepeater/list");
  ASSERT_EQ(dns->status, 200);
  EXPECT_EQ(nlohmann::json::parse(dns->body)[0]["nebula_ip"], "10.42.0.1");
  const auto config = client_->Get(std::string(kBase) + "/client/config/hx-abc");
  ASSERT_EQ(config->status, 200);
  const auto settings = nlohmann::json::parse(config->body);
  EXPECT_EQ(settings["static_host_map"], nlohmann::json::parse(R"({"10.42.0.1":["203.0.113.10:4242"]})"));
  EXPECT_EQ(settings["lighthouse"], nlohmann::json::parse(R"({"am_lighthouse":false,"interval":60,"hosts":["10.42.0.1"]})"));
  EXPECT_EQ(settings["listen"]["port"], 0);
  EXPECT_EQ(settings["cipher"], "aes");
  EXPECT_EQ(settings["tun"]["mtu"], 1300);
  EXPECT_TRUE(settings.contains("pki"));
  // hx-abc was never created in this test and still got its settings above, so this route is
  // expected to judge the form of a name, not whether the node is registered.
  expectError(client_->Get(std::string(kBase) + "/client/config/HX_bad"), 400, "NodeNameInvalidError");
}

TEST_F(RegistrationServerTest, CreateSignsTheKeyWithTheLabCaAtAClientAddress) {
  const std::string public_key = testing::nebulaPublicKey(dir_.path());
  // The device id holds capitals and an underscore, as does the refused node name HX_bad, so the
  // certificate has to carry the derived name rather than the id itself.
  const auto answer = create("Lab-Host_1234", public_key);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const auto pki = nlohmann::json::parse(answer->body)["pki"];
  EXPECT_EQ(pki["ca"], testing::readText(nebula_ca_.crt));

  const auto certificate = testing::nebulaPrint(dir_.path(), pki["cert"]);
  const auto ca = testing::nebulaPrint(dir_.path(), testing::readText(nebula_ca_.crt));
  const auto& details = certificate["details"];
  // A Nebula certificate names its issuer by fingerprint, which ties this one to the CA of the
  // fixture.
  EXPECT_EQ(details["issuer"], ca["fingerprint"]);
  EXPECT_EQ(details["name"], *nodeNameForDevice("Lab-Host_1234"));
  EXPECT_EQ(details["ips"], nlohmann::json::array({"10.42.1.1/16"}));
  EXPECT_EQ(details["isCa"], false);

  const std::string cert_path = dir_.path() + "/signed.crt";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before nebula-cert reads it.
  std::ofstream(cert_path) << pki["cert"].get<std::string>();
  // Printing only shows the fields; verify also checks the signature against the CA.
  const auto verify = runProgram({HX_NEBULA_CERT, "verify", "-ca", nebula_ca_.crt, "-crt", cert_path}, 30s);
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->exit_code, 0) << verify->err;
}

TEST_F(RegistrationServerTest, SecondCreateForADeviceIsADuplicateUntilDeleted) {
  const std::string public_key = testing::nebulaPublicKey(dir_.path());
  ASSERT_EQ(create("device-1", public_key)->status, 200);
  const std::string name = *nodeNameForDevice("device-1");
  const auto duplicate = create("device-1", public_key);
  expectError(duplicate, 409, "DuplicateNodeError");
  EXPECT_EQ(nlohmann::json::parse(duplicate->body)["message"], "Node '" + name + "' already exists");

  // A well-formed but unregistered name gives 404, a malformed one 400. Neither call removes
  // device-1.
  expectError(client_->Delete(std::string(kBase) + "/client/delete/hx-unknown"), 404, "NodeNotFoundError");
  expectError(client_->Delete(std::string(kBase) + "/client/delete/Bad_Name"), 400, "NodeNameInvalidError");
  ASSERT_EQ(client_->Delete(std::string(kBase) + "/client/delete/" + name)->status, 200);
  // Same id and same key as the refused duplicate: the delete must have released the name.
  const auto again = create("device-1", public_key);
  ASSERT_EQ(again->status, 200) << again->body;
}

TEST_F(RegistrationServerTest, CreateRefusesBadRequestsAndSignsNothing) {
  // The binding follows the declaration order of NebulaKeyPair, private key first. Both are
  // strings, so swapping them would still compile and send the wrong half.
  const auto [private_key, public_key] = testing::nebulaKeyPair(dir_.path());
  struct Row {
    std::string name, body;
    int status;
    std::string code;
  };
  const auto body = [](const std::string& sub, const std::string& device, const std::string& key) {
    return nlohmann::json{{"auth0_sub", sub}, {"device_id", device}, {"public_key", key}}.dump();
  };
  // The first five rows spoil one field of a good body each; the last two break the form of the
  // body. A good key with text after it must be refused whole, not cut down to its valid part.
  const Row rows[] = {
      {"private key sent", body(kSubject, "d1", private_key), 400, "InvalidPublicKeyError"},
      {"not a key", body(kSubject, "d2", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), 400,
       "InvalidPublicKeyError"},
      {"key with an argument after it", body(kSubject, "d3", public_key + "-out-crt /etc/passwd\n"), 400,
       "InvalidPublicKeyError"},
      {"empty device id", body(kSubject, "", public_key), 400, "NodeNameInvalidError"},
      {"another user's subject", body("lab|someone-else", "d4", public_key), 403, "ForbiddenError"},
      {"device id not a text", R"({"auth0_sub":"lab|hx-user","device_id":5,"public_key":"k"})", 400,
       "InvalidRequestError"},
      {"not JSON", "device_id=d5", 400, "InvalidRequestError"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectError(client_->Post(std::string(kBase) + "/client/create", row.body, "application/json"), row.status,
                row.code);
  }
  // Nothing was signed, so both addresses of the pool are still free.
  EXPECT_EQ(create("a", public_key)->status, 200);
  EXPECT_EQ(create("b", public_key)->status, 200);
}

TEST_F(RegistrationServerTest, FullAddressRangeIsReported) {
  const std::string public_key = testing::nebulaPublicKey(dir_.path());
  ASSERT_EQ(create("a", public_key)->status, 200);
  ASSERT_EQ(create("b", public_key)->status, 200);
  // The status is the same 409 as for a duplicate node, so only the error code tells the two
  // apart.
  expectError(create("c", public_key), 409, "NoMoreIPAddressesAvailableError");
}

TEST_F(RegistrationServerTest, FailNextAnswersTheInjectedErrorOnceForAMatchingPath) {
  const std::string fail_next = std::string(kBase) + "/lab/fail-next";
  const nlohmann::json coded = {
      {"path_contains", "/client/create"}, {"status", 409}, {"error_code", "DuplicateNodeError"},
      {"message", "Node 'hx-ghost' already exists"}};
  ASSERT_EQ(client_->Post(fail_next, coded.dump(), "application/json")->status, 204);
  // Queued while the first error is still waiting: the second must not replace it. It has no
  // error_code, which the check on the 503 body relies on.
  const nlohmann::json plain = {{"path_contains", "/exitnode/"}, {"status", 503}, {"message", "maintenance"}};
  ASSERT_EQ(client_->Post(fail_next, plain.dump(), "application/json")->status, 204);

  // This path matches neither entry, so both must stay queued.
  EXPECT_EQ(client_->Get(std::string(kBase) + "/dnsrepeater/list")->status, 200);
  const std::string public_key = testing::nebulaPublicKey(dir_.path());
  const auto injected = create("device-x", public_key);
  expectError(injected, 409, "DuplicateNodeError");
  EXPECT_EQ(nlohmann::json::parse(injected->body)["message"], "Node 'hx-ghost' already exists");
  // The injected 409 is used up, and despite its message it left no node behind, so the same
  // request now succeeds.
  EXPECT_EQ(create("device-x", public_key)->status, 200);

  const auto unavailable = client_->Get(std::string(kBase) + "/exitnode/list");
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(unavailable->body.find("error_code"), std::string::npos);
  EXPECT_EQ(client_->Get(std::string(kBase) + "/exitnode/list")->status, 200);

  // Each input breaks a different rule: 200 is not an error status, path_contains is missing, and
  // the last is not JSON.
  for (const char* bad : {R"({"path_contains":"/x","status":200})", R"({"status":409})", "nonsense"}) {
    SCOPED_TRACE(bad);
    expectError(client_->Post(fail_next, bad, "application/json"), 400, "InvalidRequestError");
  }
  auto anonymous = testing::loopbackClient(server_.port(), tls_.ca);
  expectError(anonymous->Post(fail_next, coded.dump(), "application/json"), 401, "UnauthorizedError");
}

}  // namespace
}  // namespace lab
