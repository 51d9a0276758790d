/*
 * Checks the JSON forms from printed text to structs and back. One sample of the tool's output
 * feeds the reading, key order and round-trip tests, and an empty object shows the defaults.
 */
#include "client/models/certificate.h"

#include <gtest/gtest.h>

#include "client/models/iso_time.h"
#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// As `nebula-cert print -json` prints it (keys sorted by the tool).
const char kPrinted[] =
    R"({"details":{"groups":["admins"],"ips":["10.1.0.5/16"],"isCa":false,"issuer":"c53d","name":"node_1",)"
    R"("notAfter":"2026-12-15T09:07:05Z","notBefore":"2026-12-15T08:07:06Z","publicKey":"00ab","subnets":[]},)"
    R"("fingerprint":"1b87","signature":"3966"})";

TEST(CertificateTest, ReadsTheToolsOutputAndWritesDetailsInTheFixedKeyOrder) {
  Certificate cert = Certificate::fromJson(Json::parse(kPrinted));
  EXPECT_EQ(cert.details.name, "node_1");
  EXPECT_EQ(cert.details.notAfter, parseIso8601("2026-12-15T09:07:05Z"));
  EXPECT_EQ(cert.details.ips, std::vector<std::string>{"10.1.0.5/16"});
  EXPECT_EQ(cert.details.isCa, false);
  EXPECT_EQ(cert.fingerprint, "1b87");
  // Comparing the dumped text checks key order as well as values: the sample starts its details
  // with "groups", the output with "name".
  EXPECT_EQ(cert.toJson().dump(),
            R"({"details":{"name":"node_1","notBefore":"2026-12-15T08:07:06Z","notAfter":"2026-12-15T09:07:05Z",)"
            R"("publicKey":"00ab","groups":["admins"],"ips":["10.1.0.5/16"],"subnets":[],"isCa":false,)"
            R"("issuer":"c53d"},"fingerprint":"1b87","signature":"3966"})");
}

TEST(CertificateTest, AbsentValuesReadAsDefaultsAndWriteAsNull) {
  Certificate cert = Certificate::fromJson(Json::object());
  EXPECT_EQ(cert.details.name, "");
  EXPECT_EQ(cert.details.notBefore, std::nullopt);
  EXPECT_TRUE(cert.details.groups.empty());
  EXPECT_EQ(cert.toJson().dump(),
            R"({"details":{"name":"","notBefore":null,"notAfter":null,"publicKey":null,"groups":[],"ips":[],)"
            R"("subnets":[],"isCa":null,"issuer":null},"fingerprint":null,"signature":null})");
  // Two routes to the same exception: "soon" is a string but fails the time parser, while "admins"
  // has the wrong JSON type for a list and its library error is translated.
  EXPECT_THROW(CertificateDetails::fromJson(Json{{"notAfter", "soon"}}), AppError);
  EXPECT_THROW(CertificateDetails::fromJson(Json{{"groups", "admins"}}), AppError);
}

TEST(CertificateTest, CertificateInfoUsesCapitalisedKeysAndNeverSetsValidity) {
  CertificateInfo info{Certificate::fromJson(Json::parse(kPrinted)), "-----BEGIN-----\n", std::nullopt};
  Json json = info.toJson();
  // begin() is the first key written, since ordered_json does not sort.
  EXPECT_EQ(json.begin().key(), "Cert");
  EXPECT_EQ(json["RawCert"], "-----BEGIN-----\n");
  EXPECT_TRUE(json["Validity"].is_null());
  // Reading back also passes over the null "Validity" without an error.
  CertificateInfo back = CertificateInfo::fromJson(json);
  EXPECT_EQ(back.rawCert, info.rawCert);
  EXPECT_EQ(back.cert.details.name, "node_1");
}

}  // namespace
}  // namespace app
