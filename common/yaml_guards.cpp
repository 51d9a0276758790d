#include "common/yaml_guards.h"

#include <algorithm>

#include "common/format.h"
#include "common/yaml_libfyaml.h"
#include "common/yaml_text.h"

namespace common::yaml {

// libfyaml leaks the text of a quoted scalar that ends in several CR LF
// breaks; it reads each break as an LF in content and counts it as one
// line, so the parsers never see a CR.
std::string_view withLineFeeds(std::string_view text, std::string& storage) {
  if (text.find('\r') == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '\r') {
      storage += '\n';
      pos = afterBreak(text, pos);
    } else {
      storage += text[pos++];
    }
  }
  return storage;
}

namespace {

// libfyaml misreads a single-quoted scalar whose escaped quotes ('') stand
// two in a row or share it with a line break, and leaks memory reading some
// of them; such a scalar is read from its source (between the quotes) here.
bool misreadByLibrary(std::string_view quoted) {
  if (quoted.find("''") == std::string_view::npos) return false;
  return quoted.find("''''") != std::string_view::npos || quoted.find_first_of("\r\n") != std::string_view::npos;
}

// libfyaml frees a key twice, and later crashes, when inside an explicit key
// ("? ") a value indicator is followed by blanks with a tab and then a block
// indicator. YAML does not allow that tab, so a text with an explicit-key
// indicator and such a tab never reaches it.
std::optional<Error> tabBeforeBlockIndicator(std::string_view text) {
  std::size_t question = text.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + question, '\n'));
  std::size_t line_start = text.rfind('\n', question) + 1;  // npos + 1 is 0
  for (std::size_t pos = question; pos < text.size(); ++pos) {
    if (text[pos] == '\n') {
      ++line;
      line_start = pos + 1;
      continue;
    }
    if (text[pos] != ':') continue;
    std::size_t end = pos + 1;
    std::size_t tab = std::string_view::npos;
    for (; end < text.size() && isBlank(text[end]); ++end) {
      if (text[end] == '\t' && tab == std::string_view::npos) tab = end;
    }
    if (tab == std::string_view::npos || end == text.size()) continue;
    if (std::string_view("?:|>-").find(text[end]) == std::string_view::npos) continue;
    std::size_t column = 1 + static_cast<std::size_t>(std::count_if(text.begin() + line_start, text.begin() + tab, [](char c) {
                           return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                         }));
    return positionedError(static_cast<int>(line), static_cast<int>(column),
                           "cannot use tab for indentation of block entry");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> misreadSource(fy_token* token, std::string_view input) {
  if (token == nullptr || fy_token_scalar_style(token) != FYSS_SINGLE_QUOTED) return std::nullopt;
  const fy_mark* start = fy_token_start_mark(token);
  const fy_mark* end = fy_token_end_mark(token);
  if (start == nullptr || end == nullptr || start->input_pos > end->input_pos || end->input_pos > input.size()) {
    return std::nullopt;
  }
  std::string_view quoted = input.substr(start->input_pos, end->input_pos - start->input_pos);
  if (!misreadByLibrary(quoted)) return std::nullopt;
  return quoted;
}

// YAML's reading of a single-quoted scalar: '' is a quote; a line break and
// the blanks around it fold into a space, or into one line break for each
// empty line that follows it.
std::string unquoteSingle(std::string_view quoted) {
  std::string out;
  std::size_t pos = 0;
  for (bool first = true;; first = false) {
    std::size_t eol = std::min(quoted.find_first_of("\r\n", pos), quoted.size());
    std::size_t from = pos;
    std::size_t to = eol;
    if (!first) {
      while (from < to && isBlank(quoted[from])) ++from;
    }
    if (eol < quoted.size()) {
      while (to > from && isBlank(quoted[to - 1])) --to;
    }
    for (std::size_t i = from; i < to; ++i) {
      out += quoted[i];
      if (quoted[i] == '\'') ++i;
    }
    if (eol == quoted.size()) break;
    pos = afterBreak(quoted, eol);
    std::size_t empty_lines = 0;
    for (;;) {
      std::size_t next = pos;
      while (next < quoted.size() && isBlank(quoted[next])) ++next;
      if (next == quoted.size() || !isBreak(quoted[next])) break;
      ++empty_lines;
      pos = afterBreak(quoted, next);
    }
    if (empty_lines == 0) {
      out += ' ';
    } else {
      out.append(empty_lines, '\n');
    }
  }
  return out;
}

std::optional<Error> unreadable(std::string_view text) {
  std::optional<char32_t> refused;
  bool valid = forEachRune(text, [&](char32_t rune) {
    if (refused) return;
    if (!isYamlPrintable(rune) && rune != '\n' && rune != '\r' && rune != 0x85 && rune != 0xFEFF) refused = rune;
  });
  if (!valid) return Error(std::string(kNotUtf8), ErrorKind::kInvalid);
  if (refused) {
    return Error(sprintf("yaml: character U+%04X is not allowed", static_cast<unsigned>(*refused)), ErrorKind::kInvalid);
  }
  return tabBeforeBlockIndicator(text);
}

}  // namespace common::yaml
