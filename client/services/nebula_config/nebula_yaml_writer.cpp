#include "client/services/nebula_config/nebula_yaml_writer.h"

#include <vector>

#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// YAML readers refuse an implicit key longer than this many characters.
constexpr std::size_t kLongestKey = 1024;

Lines valueLines(const Json& value);

bool isNonEmptyCollection(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

void appendIndented(Lines& out, const Lines& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back("  " + lines[i]);
}

// Refuses what a YAML reader would take as a line break or cannot carry at
// all: control characters (but for the line break and tab that `allowed`
// names), DEL, the C1 controls, U+2028/U+2029, the byte-order mark and
// bytes that are not UTF-8. A line break YAML sees where this writer wrote
// none would end the text early and let the rest be read as keys.
void checkText(const std::string& text, const char* what, std::string_view allowed) {
  const auto refuse = [&](const char* why) {
    throw AppError(std::string("Nebula configuration: a ") + what + " holds " + why);
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      if ((b < 0x20 || b == 0x7f) && allowed.find(static_cast<char>(b)) == std::string_view::npos) {
        refuse("a control character");
      }
      ++i;
      continue;
    }
    const std::size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (length == 0 || b > 0xf4 || i + length > size) refuse("text that is not UTF-8");
    char32_t code = b & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) refuse("text that is not UTF-8");
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) refuse("text that is not UTF-8");
    if (code <= 0x9f || code == 0x2028 || code == 0x2029 || code == 0xfeff) refuse("a control character");
    i += length;
  }
}

std::string doubleQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string keyText(const std::string& key) {
  checkText(key, "key", "");
  std::string quoted = doubleQuoted(key);
  if (quoted.size() > kLongestKey) throw AppError("Nebula configuration: a key is longer than 1024 characters");
  return quoted;
}

Lines textLines(const std::string& text) {
  checkText(text, "text", "\t\n");
  if (text.empty()) return {"\"\""};
  if (text.find('\n') == std::string::npos) return {doubleQuoted(text)};
  bool ends_with_break = text.back() == '\n';
  std::string body = ends_with_break ? text.substr(0, text.size() - 1) : text;
  // A block whose first line with content begins with a blank would have its
  // indentation guessed from that line; the indicator fixes it at two.
  const auto first_content = body.find_first_not_of('\n');
  const bool leading_blank = first_content != std::string::npos && body[first_content] == ' ';
  Lines lines{std::string("|") + (leading_blank ? "2" : "") + (ends_with_break ? "" : "-")};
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
    const std::string quoted_key = keyText(key);
    Lines inner = valueLines(value);
    if (isNonEmptyCollection(value)) {
      out.push_back(quoted_key + ":");
      appendIndented(out, inner, 0);
    } else {
      out.push_back(quoted_key + ": " + inner.front());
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
