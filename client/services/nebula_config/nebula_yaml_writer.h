// The YAML form of the client's Nebula configuration, written by hand
// because every line of it is fixed: two spaces per level, keys in map order,
// texts double-quoted or as literal blocks. Pure function.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app {

// A map or list is written as its entries; a lone scalar as one line. The
// text ends with a line break.
std::string writeNebulaYaml(const nlohmann::ordered_json& value);

}  // namespace app
