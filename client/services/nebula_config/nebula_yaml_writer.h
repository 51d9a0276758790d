// The YAML form of the client's Nebula configuration, written by hand
// because every line of it is fixed: two spaces per level, keys in map order,
// keys and texts double-quoted (texts with a line break as literal blocks).
// Pure function.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app {

// A map or list is written as its entries; a lone scalar as one line. The
// text ends with a line break. Raises AppError for a key or text that YAML
// would read otherwise than written: a control character (a text may hold
// line breaks and tabs), U+2028, U+2029, U+FEFF, bytes that are not UTF-8, or
// a key longer than 1024 characters once quoted.
std::string writeNebulaYaml(const nlohmann::ordered_json& value);

}  // namespace app
