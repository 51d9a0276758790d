// A Nebula certificate as `nebula-cert print -json` describes it, and the
// certificate together with its PEM text as a network's configuration keeps it.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct CertificateDetails {
  std::string name;
  std::optional<std::chrono::system_clock::time_point> notBefore;
  std::optional<std::chrono::system_clock::time_point> notAfter;
  std::optional<std::string> publicKey;
  std::vector<std::string> groups;
  std::vector<std::string> ips;
  std::vector<std::string> subnets;
  std::optional<bool> isCa;
  std::optional<std::string> issuer;

  // Absent keys give the defaults above; a time that is not ISO-8601 raises
  // AppError.
  static CertificateDetails fromJson(const nlohmann::ordered_json& json);
  // Keys in the order name, notBefore, notAfter, publicKey, groups, ips,
  // subnets, isCa, issuer; absent optionals are written as null.
  nlohmann::ordered_json toJson() const;
};

struct Certificate {
  CertificateDetails details;
  std::optional<std::string> fingerprint;
  std::optional<std::string> signature;

  // An absent "details" reads as an empty object.
  static Certificate fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct CertificateInfo {
  Certificate cert;
  std::string rawCert;  // the PEM form
  // Never set; kept so the JSON form is complete.
  std::optional<std::string> validity;

  // JSON keys "Cert", "RawCert", "Validity".
  static CertificateInfo fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

}  // namespace app
