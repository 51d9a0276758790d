/*
 * Converts node records between their struct and JSON forms. Two templates hold the one set of
 * reading and writing rules, and the ExitNode and DNSServer methods pass straight through to them,
 * so a change in a template changes both types. Nothing is shared between calls, and bad input
 * leaves as an AppError.
 */
#include "client/models/exit_node.h"

#include "client/utils/app_error.h"

namespace app {
namespace {

std::string requiredText(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) {
    throw AppError(std::string("node record: \"") + key + "\" must be a text");
  }
  return it->get<std::string>();
}

// The text form of any JSON value: texts as they are, other values as JSON,
// a missing key as "null".
std::string anyText(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return "null";
  // Without this case dump() would put quotes around a text, turning 12 into "12" with the quote
  // marks included.
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

template <class Record>
Record recordFromJson(const nlohmann::ordered_json& json) {
  // Must come before the empty check, because an empty array and a JSON null also report empty().
  if (!json.is_object()) throw AppError("expected a JSON object, got " + json.dump());
  if (json.empty()) return Record{};
  // The fields are filled by position, so these calls must stay in the order the struct declares
  // them.
  return Record{requiredText(json, "public_ip"), requiredText(json, "nebula_ip"), requiredText(json, "region"),
                anyText(json, "number"), requiredText(json, "name")};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// written keys.
template <class Record>
nlohmann::ordered_json recordToJson(const Record& r) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["public_ip"] = r.public_ip;
  json["nebula_ip"] = r.nebula_ip;
  json["region"] = r.region;
  json["number"] = r.number;
  json["name"] = r.name;
  return json;
}

}  // namespace

ExitNode ExitNode::fromJson(const nlohmann::ordered_json& json) { return recordFromJson<ExitNode>(json); }
nlohmann::ordered_json ExitNode::toJson() const { return recordToJson(*this); }

DNSServer DNSServer::fromJson(const nlohmann::ordered_json& json) { return recordFromJson<DNSServer>(json); }
nlohmann::ordered_json DNSServer::toJson() const { return recordToJson(*this); }

}  // namespace app
