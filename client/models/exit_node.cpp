#include "client/models/exit_node.h"

#include "client/utils/app_error.h"
#include "common/protocol/json_keys.h"

namespace app {
namespace {

namespace keys = common::protocol::keys;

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

}  // namespace

ExitNode nodeRecordFromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) throw AppError("expected a JSON object, got " + json.dump());
  if (json.empty()) return ExitNode{};
  return ExitNode{requiredText(json, keys::kPublicIp), requiredText(json, keys::kNebulaIp),
                  requiredText(json, keys::kRegion), anyText(json, keys::kNumber), requiredText(json, keys::kName)};
}

}  // namespace app
