/*
 * Exercises NetworkCertificate against an in-memory store whose entries the tests read and change
 * directly, which pins the exact keys and JSON text as well as the results. The certificate cases
 * build a record around the current time, save it, read it back and then check whether the entry
 * is still stored.
 */
#include "client/services/registration/network_certificate.h"

#include <gtest/gtest.h>

#include "client/services/storage/memory_stores.h"
#include "common/time_text.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

Json pkiValidBetween(system_clock::time_point notBefore, system_clock::time_point notAfter) {
  Json pki = Json::object();
  pki["cert_expanded"] = {{"details",
                           {{"name", "node_1"},
                            {"notBefore", common::utcTimeTrimmed(notBefore)},
                            {"notAfter", common::utcTimeTrimmed(notAfter)}}}};
  pki["key"] = "KEY";
  return pki;
}

class NetworkCertificateTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecureStore> store_ = std::make_shared<MemorySecureStore>();
  NetworkCertificate cert_{"/korvane/lab", store_};
};

TEST_F(NetworkCertificateTest, KeyPairIsStoredPerNetwork) {
  EXPECT_EQ(cert_.retrieveKeyPair(), std::nullopt);
  // An entry holding the empty text must read like no entry, not fail as broken JSON.
  store_->entries["keyPair/korvane/lab"] = "";
  EXPECT_EQ(cert_.retrieveKeyPair(), std::nullopt);
  cert_.storeKeyPair({"PRIV", "PUB"});
  EXPECT_EQ(store_->entries.at("keyPair/korvane/lab"), R"({"PrivateKey":"PRIV","PublicKey":"PUB"})");
  auto pair = cert_.retrieveKeyPair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->privateKey, "PRIV");
  EXPECT_EQ(pair->publicKey, "PUB");
  // Same store but another path, so the key differs and the pair saved above is not found.
  EXPECT_EQ(NetworkCertificate("/korvane/other", store_).retrieveKeyPair(), std::nullopt);
}

TEST_F(NetworkCertificateTest, ACertificateInsideItsValidityIsUsedToTheLastMoment) {
  auto now = system_clock::now();
  // Five seconds are left, so a renewal margin longer than that would make retrievePki throw here.
  cert_.saveNebulaPki(pkiValidBetween(now - hours(1), now + seconds(5)));
  auto pki = cert_.retrievePki();
  ASSERT_TRUE(pki.has_value());
  EXPECT_EQ((*pki)["key"], "KEY");
}

TEST_F(NetworkCertificateTest, OutsideItsValidityTheCertificateRaisesAndStaysStored) {
  auto now = system_clock::now();
  // The first range ended a second ago, the second begins in an hour: both sides raise the same
  // exception.
  for (auto pki :
       {pkiValidBetween(now - hours(1), now - seconds(1)), pkiValidBetween(now + hours(1), now + hours(2))}) {
    cert_.saveNebulaPki(pki);
    try {
      cert_.retrievePki();
      FAIL() << "no expiry raised";
    } catch (const NetworkCertExpiredException& e) {
      EXPECT_STREQ(e.what(), "NetworkCertExpiredException: node_1");
      EXPECT_EQ(e.certName(), "node_1");
    }
    EXPECT_TRUE(store_->entries.contains("pki/korvane/lab"));
  }
}

TEST_F(NetworkCertificateTest, IncompleteRecordsAreDeletedAndGiveNone) {
  auto now = system_clock::now();
  struct Row {
    const char* name;
    Json pki;
  };
  Json no_name = pkiValidBetween(now - hours(1), now + hours(1));
  no_name["cert_expanded"]["details"].erase("name");
  Json bad_time = pkiValidBetween(now - hours(1), now + hours(1));
  // Still a string, so hasText accepts it; the record is rejected because no time can be read from
  // it.
  bad_time["cert_expanded"]["details"]["notAfter"] = "soon";
  const std::vector<Row> rows = {
      {"no cert_expanded", Json{{"key", "KEY"}}},
      {"no details", Json{{"cert_expanded", Json::object()}}},
      {"no name", no_name},
      {"unreadable time", bad_time},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cert_.saveNebulaPki(row.pki);
    EXPECT_EQ(cert_.retrievePki(), std::nullopt);
    EXPECT_FALSE(store_->entries.contains("pki/korvane/lab"));
  }
  // The entry is gone by now, so this takes the nothing-stored path, not the incomplete one.
  EXPECT_EQ(cert_.retrievePki(), std::nullopt);
}

}  // namespace
}  // namespace app
