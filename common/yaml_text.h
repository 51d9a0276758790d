// YAML's text rules that the reader and the writer of common/yaml share:
// null words, the printable set, blanks and line breaks. Pure functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/format.h"

namespace common::yaml {

inline bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// YAML's printable set (c-printable) without the line breaks.
inline bool isYamlPrintable(char32_t rune) {
  return rune == '\t' || (rune >= 0x20 && rune <= 0x7E) || (rune >= 0xA0 && rune <= 0xD7FF) ||
         (rune >= 0xE000 && rune <= 0xFFFD && rune != 0xFEFF) || (rune >= 0x10000 && rune <= 0x10FFFF);
}

// U+2028 and U+2029 are line breaks to YAML 1.1 readers; they are kept out
// of unquoted text so every reader sees the same text.
inline bool isUnicodeBreak(char32_t rune) { return rune == 0x85 || rune == 0x2028 || rune == 0x2029; }

template <class Fn>
inline bool forEachRune(std::string_view text, Fn&& fn) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto [rune, len] = decodeRune(text, pos);
    if (rune == 0xFFFD && len == 1) return false;
    fn(rune);
    pos += len;
  }
  return true;
}

inline bool isValidUtf8(std::string_view text) {
  return forEachRune(text, [](char32_t) {});
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isBreak(char c) { return c == '\n' || c == '\r'; }

inline std::size_t afterBreak(std::string_view text, std::size_t pos) {
  return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? pos + 2 : pos + 1;
}

}  // namespace common::yaml
