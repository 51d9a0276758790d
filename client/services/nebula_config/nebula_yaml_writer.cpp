#include "client/services/nebula_config/nebula_yaml_writer.h"

#include <vector>

namespace app {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

Lines valueLines(const Json& value);

bool isNonEmptyCollection(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

void appendIndented(Lines& out, const Lines& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back("  " + lines[i]);
}

Lines textLines(const std::string& text) {
  if (text.empty()) return {"\"\""};
  if (text.find('\n') == std::string::npos) {
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    return {quoted + "\""};
  }
  bool ends_with_break = text.back() == '\n';
  std::string body = ends_with_break ? text.substr(0, text.size() - 1) : text;
  Lines lines{ends_with_break ? "|" : "|-"};
  std::size_t start = 0;
  while (true) {
    auto end = body.find('\n', start);
    lines.push_back(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

Lines mapLines(const Json& map) {
  Lines out;
  for (const auto& [key, value] : map.items()) {
    Lines inner = valueLines(value);
    if (isNonEmptyCollection(value)) {
      out.push_back(key + ":");
      appendIndented(out, inner, 0);
    } else {
      out.push_back(key + ": " + inner.front());
      appendIndented(out, inner, 1);
    }
  }
  return out;
}

Lines listLines(const Json& list) {
  Lines out;
  for (const auto& item : list) {
    Lines inner = valueLines(item);
    out.push_back("- " + inner.front());
    appendIndented(out, inner, 1);
  }
  return out;
}

Lines valueLines(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return value.empty() ? Lines{"{}"} : mapLines(value);
    case Json::value_t::array:
      return value.empty() ? Lines{"[]"} : listLines(value);
    case Json::value_t::string:
      return textLines(value.get<std::string>());
    case Json::value_t::null:
      return {"null"};
    default:
      return {value.dump()};
  }
}

}  // namespace

std::string writeNebulaYaml(const Json& value) {
  std::string text;
  for (const auto& line : valueLines(value)) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace app
