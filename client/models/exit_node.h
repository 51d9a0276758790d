// The exit node and DNS server records of the service protocol, as the client
// keeps them: five texts each, read leniently from the registration API and
// written back as the five-key object the service expects.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app {

struct ExitNode {
  std::string public_ip;
  std::string nebula_ip;
  std::string region;
  std::string number;
  std::string name;

  // An empty object gives five empty texts. "public_ip", "nebula_ip",
  // "region" and "name" must be texts (AppError otherwise); "number" is the
  // text form of whatever it holds, "null" when missing.
  static ExitNode fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  bool operator==(const ExitNode&) const = default;
};

struct DNSServer {
  std::string public_ip;
  std::string nebula_ip;
  std::string region;
  std::string number;
  std::string name;

  // Same reading rules as ExitNode.
  static DNSServer fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  bool operator==(const DNSServer&) const = default;
};

}  // namespace app
