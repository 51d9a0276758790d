/*
 * Converts certificates between JSON and structs in three nested layers: info holds a certificate,
 * which holds details. Reading goes through small helpers that treat an absent key and a null
 * alike, and JSON type errors are turned into AppError with the layer's name in front. Writing
 * keeps the keys of unset values as null, which the helpers read back as unset.
 */
#include "client/models/certificate.h"

#include "client/models/iso_time.h"
#include "client/utils/app_error.h"
#include "common/time_text.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> optionalText(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::chrono::system_clock::time_point> optionalTime(const Json& json, const char* key) {
  auto text = optionalText(json, key);
  if (!text) return std::nullopt;
  auto time = parseIso8601(*text);
  if (!time) throw AppError(std::string("certificate \"") + key + "\" is not an ISO-8601 time: " + *text);
  return time;
}

std::vector<std::string> textList(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return {};
  // A value that is not an array of strings, such as "admins" alone, is a type error here and is
  // not wrapped into a list.
  return it->get<std::vector<std::string>>();
}

template <class T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optionalTimeJson(const std::optional<std::chrono::system_clock::time_point>& time) {
  return time ? Json(common::utcTimeTrimmed(*time)) : Json(nullptr);
}

// Returns a reference, so the empty object is static and outlives the call. A value of the wrong
// type is passed on for the caller's parsing to deal with.
const Json& objectOrEmpty(const Json& json, const char* key) {
  static const Json empty = Json::object();
  auto it = json.find(key);
  return it == json.end() || it->is_null() ? empty : *it;
}

}  // namespace

CertificateDetails CertificateDetails::fromJson(const Json& json) {
  try {
    CertificateDetails d;
    // value() falls back only when the key is absent; a null name is a type error and ends as
    // AppError.
    d.name = json.value("name", std::string());
    d.notBefore = optionalTime(json, "notBefore");
    d.notAfter = optionalTime(json, "notAfter");
    d.publicKey = optionalText(json, "publicKey");
    d.groups = textList(json, "groups");
    d.ips = textList(json, "ips");
    d.subnets = textList(json, "subnets");
    // Stays unset when not stated, so "unknown" is kept apart from false.
    if (auto it = json.find("isCa"); it != json.end() && !it->is_null()) d.isCa = it->get<bool>();
    d.issuer = optionalText(json, "issuer");
    return d;
  } catch (const nlohmann::json::exception& e) {
    throw AppError(std::string("certificate details: ") + e.what());
  }
}

Json CertificateDetails::toJson() const {
  // ordered_json writes keys in the order they are first assigned, so moving these lines changes
  // the output text.
  Json json = Json::object();
  json["name"] = name;
  json["notBefore"] = optionalTimeJson(notBefore);
  json["notAfter"] = optionalTimeJson(notAfter);
  json["publicKey"] = optionalJson(publicKey);
  json["groups"] = groups;
  json["ips"] = ips;
  json["subnets"] = subnets;
  json["isCa"] = optionalJson(isCa);
  json["issuer"] = optionalJson(issuer);
  return json;
}

Certificate Certificate::fromJson(const Json& json) {
  try {
    // Filled by position: fingerprint and signature have the same type, so swapping them would
    // still compile.
    return Certificate{CertificateDetails::fromJson(objectOrEmpty(json, "details")), optionalText(json, "fingerprint"),
                       optionalText(json, "signature")};
  } catch (const nlohmann::json::exception& e) {
    throw AppError(std::string("certificate: ") + e.what());
  }
}

Json Certificate::toJson() const {
  Json json = Json::object();
  json["details"] = details.toJson();
  json["fingerprint"] = optionalJson(fingerprint);
  json["signature"] = optionalJson(signature);
  return json;
}

CertificateInfo CertificateInfo::fromJson(const Json& json) {
  try {
    // Without "Cert" the empty object passes down through both inner layers, giving a certificate
    // with default details.
    return CertificateInfo{Certificate::fromJson(objectOrEmpty(json, "Cert")), json.value("RawCert", std::string()),
                           optionalText(json, "Validity")};
  } catch (const nlohmann::json::exception& e) {
    throw AppError(std::string("certificate info: ") + e.what());
  }
}

Json CertificateInfo::toJson() const {
  Json json = Json::object();
  json["Cert"] = cert.toJson();
  json["RawCert"] = rawCert;
  json["Validity"] = optionalJson(validity);
  return json;
}

}  // namespace app
