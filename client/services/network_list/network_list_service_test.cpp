/*
 * Feeds hand-built tokens through the service and looks at the resulting list, the log file, the
 * sink and the secure store. Helpers encode a JSON payload as a token, so each test states just
 * the claim it cares about. The later tests cover the notifier on top of the service, which needs
 * a supplied service and then a completed load, and the choice of diagnostics sink.
 */
#include "client/services/network_list/network_list_service.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <fstream>

#include "client/services/network_list/network_list_notifier.h"
#include "client/services/service_registry.h"
#include "client/services/storage/memory_stores.h"
#include "client/utils/ui_logging.h"

namespace app {
namespace {

using Json = nlohmann::json;

std::string base64Url(const std::string& text) {
  // Omits the padding, as JWTs do, so these tokens also exercise decoding without it.
  return QByteArray::fromStdString(text)
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

std::string accessToken(const Json& payload) {
  // The last part is a fixed word and no real signature, which works because the loader reads only
  // the middle part.
  return base64Url(R"({"alg":"RS256"})") + "." + base64Url(payload.dump()) + ".signature";
}

// The profile's "sub" is set apart from the payload; the user reported to the sink comes from the
// profile, not from the token.
AuthCredentials credentialsWith(const Json& payload) {
  AuthCredentials credentials;
  credentials.accessToken = accessToken(payload);
  credentials.userProfile = {{"sub", "auth0|user-1"}};
  return credentials;
}

// Reduces networks to their paths so that expected lists can be written as plain strings, order
// included.
std::vector<std::string> paths(const NetworkList& list) {
  std::vector<std::string> out;
  for (const auto& network : list) out.push_back(network->getUrlPath());
  return out;
}

// Keeps what the service reports and, when failure is set, throws from setUserIdentifier, which
// the service calls inside its try block. A test can thus choose the exact message the error
// handling sees.
class RecordingSink : public DiagnosticsSink {
 public:
  void init(const DiagnosticsPlatform&) override {}
  void setUserIdentifier(const std::string& id) override {
    user = id;
    if (failure) throw AppError(*failure);
  }
  void recordError(const std::exception_ptr&, const std::string&, const std::string& reason) override {
    reasons.push_back(reason);
  }
  std::string user;
  std::optional<std::string> failure;
  std::vector<std::string> reasons;
};

TEST(NetworkListServiceTest, OnlyFourPartCreatePermissionsOfTheClaimGrantNetworks) {
  struct Row {
    const char* name;
    Json payload;
    std::vector<std::string> paths;
  };
  // Only the first and fifth entries qualify. The others fail on the suffix ("client:read",
  // "admin:create") or on the number of parts (3 for "korvane:client:create", 5 for
  // "a:korvane:office:client:create").
  const Json granted = {"korvane:lab:client:create",      "korvane:lab:client:read",     "korvane:client:create",
                        "a:korvane:office:client:create", "acme:office_2:client:create", "x:y:admin:create"};
  // The first four rows expect an empty list and no exception, since a token without usable
  // permissions is a valid one that grants nothing.
  const std::vector<Row> rows = {
      {"no claim", Json{{"sub", "u"}}, {}},
      {"claim not an object", Json{{"ai.korvane.tessaro", "korvane:lab:client:create"}}, {}},
      {"no permissions", Json{{"ai.korvane.tessaro", Json::object()}}, {}},
      {"permissions not a list", Json{{"ai.korvane.tessaro", {{"permissions", "korvane:lab:client:create"}}}}, {}},
      {"mixed permissions",
       Json{{"ai.korvane.tessaro", {{"permissions", granted}}}},
       {"/korvane/lab", "/acme/office_2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new service for each row, so the check for no list before the load holds every time.
    NetworkListService service(std::make_shared<NullDiagnosticsSink>(), std::make_shared<MemorySecureStore>());
    EXPECT_FALSE(service.networkList().has_value());
    service.loadNetworkListUsingCredentials(credentialsWith(row.payload));
    ASSERT_TRUE(service.networkList().has_value());
    EXPECT_EQ(paths(*service.networkList()), row.paths);
    for (const auto& network : *service.networkList())
      EXPECT_NE(std::dynamic_pointer_cast<NebulaNetwork>(network), nullptr);
  }
}

TEST(NetworkListServiceTest, ANonTextPermissionOrAnUnreadableTokenFailsTheLoad) {
  NetworkListService service(std::make_shared<NullDiagnosticsSink>(), std::make_shared<MemorySecureStore>());
  // The first permission is valid, yet the number after it fails the whole load; no partial list
  // is kept, as the last check of this test confirms.
  EXPECT_THROW(service.loadNetworkListUsingCredentials(
                   credentialsWith(Json{{"ai.korvane.tessaro", {{"permissions", {"a:b:client:create", 7}}}}})),
               AppError);
  AuthCredentials broken = credentialsWith(Json::object());
  // Has no dots, so it is refused before any decoding.
  broken.accessToken = "not-a-jwt";
  EXPECT_THROW(service.loadNetworkListUsingCredentials(broken), AppError);
  EXPECT_FALSE(service.networkList().has_value());
}

TEST(NetworkListServiceTest, LogsCredentialFactsButNeverTheTokenAndTellsTheSinkTheUser) {
  QTemporaryDir dir;
  std::string log = (dir.path() + "/client.log").toStdString();
  UiLogging::init({"--logfile=" + log});
  auto sink = std::make_shared<RecordingSink>();
  NetworkListService service(sink, std::make_shared<MemorySecureStore>());
  AuthCredentials credentials = credentialsWith(Json{{"ai.korvane.tessaro", {{"permissions", Json::array()}}}});
  // This first load must return normally: a throw would fail the test, so the missing "sub" may
  // affect only its log line.
  credentials.userProfile = Json::object();  // no "sub": that fact's line fails alone
  service.loadNetworkListUsingCredentials(credentials);
  // The second load writes to the same log, which therefore holds both the failed and the
  // successful user line.
  credentials.userProfile = {{"sub", "auth0|user-1"}};
  service.loadNetworkListUsingCredentials(credentials);
  UiLogging::close();

  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ETS Got an Access Token"), std::string::npos);
  EXPECT_NE(text.find("Expires at: "), std::string::npos);
  EXPECT_NE(text.find("EXCEPTION while logging (user): "), std::string::npos);
  EXPECT_NE(text.find("User: auth0|user-1"), std::string::npos);
  // Searches for the token's header, its dot and the first 7 payload characters, so even a
  // truncated token in the log would be caught. The next line looks for its tail.
  EXPECT_EQ(text.find(credentials.accessToken.substr(0, credentials.accessToken.find('.') + 8)), std::string::npos);
  EXPECT_EQ(text.find("signature"), std::string::npos);
  EXPECT_EQ(sink->user, "auth0|user-1");
}

TEST(NetworkListServiceTest, AnUndecryptableStoreIsRecordedAndEmptiedOtherFailuresLeaveIt) {
  struct Row {
    const char* failure;
    bool emptied;
  };
  // The two messages differ in the exception name they contain, and that alone decides whether the
  // store is emptied.
  for (const Row& row : {Row{"PlatformException(BadPaddingException, decrypt failed)", true},
                         Row{"PlatformException(Unknown, other)", false}}) {
    SCOPED_TRACE(row.failure);
    auto sink = std::make_shared<RecordingSink>();
    sink->failure = row.failure;
    auto store = std::make_shared<MemorySecureStore>();
    // One entry is enough to tell an emptied store from an untouched one.
    store->entries["pki/korvane/lab"] = "{}";
    NetworkListService service(sink, store);
    try {
      // The payload plays no part here, because the sink throws before the token is read.
      service.loadNetworkListUsingCredentials(credentialsWith(Json::object()));
      FAIL() << "load succeeded";
    } catch (const AppError& e) {
      // The caller must get the original message in both rows, even after the store was emptied.
      EXPECT_STREQ(e.what(), row.failure);
    }
    EXPECT_EQ(store->entries.empty(), row.emptied);
    // Recording and emptying go together: one reason for the decryption failure, none for the
    // other.
    EXPECT_EQ(sink->reasons.size(), row.emptied ? 1u : 0u);
  }
}

TEST(NetworkListNotifierTest, NeedsALoadedServiceAndFollowsUpdates) {
  ServiceRegistry registry;
  // The registry slot is still empty, so the slot's own error is expected. rfind with position 0
  // matches only at the start, which makes this a prefix check.
  try {
    makeNetworkListNotifier(registry);
    FAIL() << "notifier without service";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("NetworkListService must be initialized via the _initServices method", 0),
              0u);
  }
  auto service = std::make_shared<NetworkListService>(std::make_shared<NullDiagnosticsSink>(),
                                                      std::make_shared<MemorySecureStore>());
  // The slot is now filled but nothing has been loaded, so the failure moves on to the notifier's
  // own message.
  registry.networkListService.supply(service);
  try {
    makeNetworkListNotifier(registry);
    FAIL() << "notifier without a list";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(),
                 "NetworkListService has not been initialized. Ensure that _initServices method in MainApp has been "
                 "called and completed before accessing networkListProvider.");
  }
  // An empty payload loads as an empty list, which is enough: the notifier requires a completed
  // load, not a network.
  service->loadNetworkListUsingCredentials(credentialsWith(Json::object()));
  auto notifier = makeNetworkListNotifier(registry);
  EXPECT_TRUE(notifier->state().empty());
  std::vector<std::size_t> seen;
  auto watch = notifier->watch([&](const NetworkList& list) { seen.push_back(list.size()); });
  notifier->updateNetworkList(credentialsWith(Json{{"ai.korvane.tessaro", {{"permissions", {"a:b:client:create"}}}}}));
  EXPECT_EQ(paths(notifier->state()), std::vector<std::string>{"/a/b"});
  // Only the update is seen, with its one network; a report of the initial empty list would have
  // added a 0.
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
}

TEST(DiagnosticsSinkTest, DesktopGetsTheNullSinkOtherPlatformsFail) {
  // The cast checks the concrete type, so another kind of sink would fail here as a null pointer
  // would.
  EXPECT_NE(std::dynamic_pointer_cast<NullDiagnosticsSink>(makeDiagnosticsSink({true, "1.0"})), nullptr);
  try {
    makeDiagnosticsSink({false, "1.0"});
    FAIL() << "a sink for a mobile platform";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Crashlytics not implemented for this platform type");
  }
}

}  // namespace
}  // namespace app
