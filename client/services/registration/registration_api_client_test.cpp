#include "client/services/registration/registration_api_client.h"

#include <gtest/gtest.h>

#include "client/services/registration/test_support.h"
#include "client/services/storage/memory_stores.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeRegistrationServer;
using testing::run;

class RegistrationApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::coreApp(); }

  std::string base() const { return server_.audience() + "/access/v1/registration/korvane/lab"; }

  FakeRegistrationServer server_;
  std::shared_ptr<testing::FakeAuthClient> auth_ = std::make_shared<testing::FakeAuthClient>();
  std::shared_ptr<MemorySecureStore> store_ = std::make_shared<MemorySecureStore>();
  NetworkCertificate cert_{"/korvane/lab", store_};
  RegistrationApiClient api_{auth_, server_.audience()};
};

TEST_F(RegistrationApiClientTest, EachOperationUsesItsMethodPathAndTheBearerToken) {
  const std::string prefix = "/access/v1/registration/korvane/lab";
  server_.answer("GET " + prefix + "/client/config/node_1", {200, R"({"listen":{"port":4242}})"});
  server_.answer("GET " + prefix + "/exitnode/list", {200, R"([{"name":"exit-1"}])"});
  server_.answer("GET " + prefix + "/dnsrepeater/list", {200, "null"});
  server_.answer("POST " + prefix + "/client/create", {200, R"({"pki":{"ca":"CA","cert":"CERT"}})"});
  server_.answer("DELETE " + prefix + "/client/delete/node_1", {204, ""});

  EXPECT_EQ(api_.baseUrl(), server_.audience() + "/access/v1/registration");
  EXPECT_EQ(run(api_.getNebulaConfig(cert_, "node_1"))["listen"]["port"], 4242);
  EXPECT_EQ(run(api_.getAllExitNodes(cert_)).size(), 1u);
  EXPECT_TRUE(run(api_.getDNSServers(cert_)).is_null());
  EXPECT_EQ(run(api_.createCertificate(cert_, "auth0|user", "host_id", "PUB"))["pki"]["ca"], "CA");
  run(api_.deleteNebulaClient(cert_, "node_1"));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.path);
    EXPECT_EQ(r.authorization, "Bearer test-access-token");
    EXPECT_EQ(r.content_type, "application/json");
  }
  EXPECT_EQ(requests[3].body, R"({"auth0_sub":"auth0|user","device_id":"host_id","public_key":"PUB"})");
}

TEST_F(RegistrationApiClientTest, EachCallTakesItsTokenFromGetCredentialsAndNeverAnExpiredOne) {
  const std::string path = "/access/v1/registration/korvane/lab/exitnode/list";
  server_.answer("GET " + path, {200, "[]"});
  const auto now = std::chrono::system_clock::now();
  RegistrationApiClient api(auth_, server_.audience(), std::nullopt, [now] { return now; });
  auth_->access_token = "cached-before-the-last-renewal";
  auth_->credentials.accessToken = "renewed-access-token";
  auth_->credentials.accessTokenExpiresAt = now + std::chrono::seconds(1);
  run(api.getAllExitNodes(cert_));
  EXPECT_EQ(auth_->credential_reads, 1);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].authorization, "Bearer renewed-access-token");

  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string error_part;
  };
  const std::vector<Row> rows = {
      {"access token expired though the session lives on",
       [&] {
         auth_->credentials.expiresAt = now + std::chrono::hours(5);
         auth_->credentials.accessTokenExpiresAt = now;
       },
       "the access token has expired"},
      {"credentials cannot be had", [&] { auth_->credentials_error = "RENEW_FAILED: refresh-token grant returned 503"; },
       "RENEW_FAILED"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    try {
      run(api.getAllExitNodes(cert_));
      FAIL() << "the call went out";
    } catch (const AppError& e) {
      EXPECT_NE(std::string(e.what()).find(row.error_part), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(RegistrationApiClientTest, OtherMethodsAreRefusedWithoutARequest) {
  try {
    run(api_.request("PUT", cert_, "/client/create"));
    FAIL() << "PUT was accepted";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "HTTP method PUT is not supported");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegistrationApiClientTest, NamesFromOutsideStayOnePathSegment) {
  server_.answer("DELETE /access/v1/registration/korvane/lab/client/delete/a%2F..%2Fb%3Fc", {200, ""});
  run(api_.deleteNebulaClient(cert_, "a/../b?c"));
  EXPECT_EQ(server_.requestLines(),
            std::vector<std::string>{"DELETE /access/v1/registration/korvane/lab/client/delete/a%2F..%2Fb%3Fc"});
  EXPECT_THROW(run(api_.deleteNebulaClient(cert_, "..")), AppError);
  EXPECT_THROW(run(api_.getAllExitNodes(NetworkCertificate("/korvane/..", store_))), AppError);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(RegistrationApiClientTest, ErrorResponsesBecomeSummaryDescriptionAndHint) {
  const std::string path = "/access/v1/registration/korvane/lab/exitnode/list";
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string summary;
    std::string description;
    std::string hint;
  };
  const std::vector<Row> rows = {
      {"no more addresses", 409, R"({"error_code":"NoMoreIPAddressesAvailableError","message":"pool empty"})",
       "All IPs in the network space have been taken", "", "Please contact network administrator for help"},
      {"other code", 400, R"({"error_code":"BadRequestError","message":"bad key"})", "HTTP Error: 400",
       "BadRequestError", "bad key"},
      {"500 without code", 500, "boom", "HTTP Error: 500", "Internal Server Error", base() + "/exitnode/list"},
      {"401 without code", 401, "", "HTTP Error: 401", "Unauthorized", base() + "/exitnode/list"},
      {"code that is not a text", 400, R"({"error_code":7,"message":"x"})", "HTTP Error: 400", "Bad Request",
       base() + "/exitnode/list"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.answer("GET " + path, {row.status, row.body});
    try {
      run(api_.getAllExitNodes(cert_));
      FAIL() << "no error";
    } catch (const RegistrationApiError& e) {
      EXPECT_EQ(e.summary(), row.summary);
      EXPECT_EQ(e.description(), row.description);
      EXPECT_EQ(e.hint(), row.hint);
      std::string text = e.what();
      for (const auto& part : {row.summary, row.description, row.hint}) EXPECT_NE(text.find(part), std::string::npos);
    }
  }
}

TEST_F(RegistrationApiClientTest, DuplicateNodeErrorDeletesTheQuotedNodeFirst) {
  const std::string prefix = "/access/v1/registration/korvane/lab";
  server_.answer("POST " + prefix + "/client/create",
                 {409, R"({"error_code":"DuplicateNodeError","message":"Node 'host_id' already exists"})"});
  server_.answer("DELETE " + prefix + "/client/delete/host_id", {200, ""});
  try {
    run(api_.createCertificate(cert_, "sub", "host_id", "PUB"));
    FAIL() << "no error";
  } catch (const RegistrationApiError& e) {
    EXPECT_EQ(e.summary(), "");
    EXPECT_EQ(e.description(), "DuplicateNodeError");
    EXPECT_EQ(e.hint(), "Node 'host_id' already exists");
  }
  EXPECT_EQ(server_.requestLines(), (std::vector<std::string>{"POST " + prefix + "/client/create",
                                                              "DELETE " + prefix + "/client/delete/host_id"}));
}

TEST_F(RegistrationApiClientTest, NodeNameInvalidErrorDeletesTheStoredPki) {
  store_->entries["pki/korvane/lab"] = "{}";
  store_->entries["pki/korvane/other"] = "{}";
  server_.answer("GET /access/v1/registration/korvane/lab/client/config/node_1",
                 {422, R"({"error_code":"NodeNameInvalidError","message":"bad name"})"});
  try {
    run(api_.getNebulaConfig(cert_, "node_1"));
    FAIL() << "no error";
  } catch (const RegistrationApiError& e) {
    EXPECT_STREQ(e.what(), "HTTP Error: 422: NodeNameInvalidError (bad name)");
  }
  EXPECT_FALSE(store_->entries.contains("pki/korvane/lab"));
  EXPECT_TRUE(store_->entries.contains("pki/korvane/other"));
}

TEST(RegistrationApiClientOfflineTest, NoServerGivesAnErrorWithTheCause) {
  test_support::coreApp();
  auto auth = std::make_shared<testing::FakeAuthClient>();
  auto store = std::make_shared<MemorySecureStore>();
  // Port 1 on loopback: nothing listens there.
  RegistrationApiClient api(auth, "http://127.0.0.1:1");
  try {
    run(api.getAllExitNodes(NetworkCertificate("/korvane/lab", store)));
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace app
