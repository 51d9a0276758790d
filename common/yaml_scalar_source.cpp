/*
 * Turns a text into YAML source that reads back as the same text. scalarSource tries the requested
 * style first, and a style is used only after its check, one of the functions ending in Carries,
 * accepts the text. When the check refuses, or no special style was asked for, plain is tried,
 * then a literal block for texts with line breaks, then double quotes, which can escape what the
 * others cannot hold. The functions keep no state between calls.
 */
#include "common/yaml_scalar_source.h"

#include <array>

#include "common/format.h"
#include "common/yaml_text.h"

namespace common::yaml {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// 192.0.2.1 or 192.0.2.0/24: digits first, yet no YAML schema reads them as numbers.
bool isDottedAddress(std::string_view text) {
  int dots = 0;
  int digits = 0;
  bool slash = false;
  for (char c : text) {
    if (isAsciiDigit(c)) {
      if (++digits > 3) return false;
    } else if (c == '.' && !slash && digits > 0) {
      ++dots;
      digits = 0;
    } else if (c == '/' && !slash && dots == 3 && digits > 0) {
      slash = true;
      digits = 0;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool isBooleanOrNullWord(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kWords = {"y",   "n",   "yes", "no",  "true",
                                                             "false", "on", "off", "null"};
  // The longest word, false, has five letters, so longer texts are turned down before anything is
  // copied.
  if (text.size() > 5) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (auto word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

// Conservative: only texts that every YAML reader (1.1 or 1.2, any schema)
// reads back as the same string.
bool plainCarries(std::string_view text) {
  // An empty plain scalar would read back as null.
  if (text.empty()) return false;
  if (isDottedAddress(text)) return true;
  // A letter or slash in front rules out numbers, the tilde and the signs that open other YAML
  // constructs.
  if (!isAsciiLetter(text.front()) && text.front() != '/') return false;
  // A colon at the end would make the text a mapping key; inside, as in a:b, no blank can follow
  // it, since blanks are refused below.
  if (text.back() == ':') return false;
  for (char c : text) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-' && c != '/' && c != ':') {
      return false;
    }
  }
  return !isBooleanOrNullWord(text);
}

// A block of nothing but line breaks is written without content lines,
// which reads back as the empty text.
bool literalCarries(std::string_view text) {
  if (text.find_first_not_of('\n') == std::string_view::npos) return false;
  bool ok = true;
  // The callback cannot stop the walk, so it records a refusal in ok; the returned flag covers
  // invalid UTF-8 separately.
  bool valid = forEachRune(text, [&](char32_t rune) {
    if (rune != '\n' && (!isYamlPrintable(rune) || isUnicodeBreak(rune))) ok = false;
  });
  return valid && ok;
}

// Two quotes in a row would be written as four, which libfyaml misreads.
bool singleQuoteCarries(std::string_view text) {
  if (text.find("''") != std::string_view::npos) return false;
  bool ok = true;
  bool valid = forEachRune(text, [&](char32_t rune) {
    // Line feeds are refused here too, since isYamlPrintable leaves them out; a reader would fold
    // them into spaces.
    if (rune == '\t' || !isYamlPrintable(rune) || isUnicodeBreak(rune)) ok = false;
  });
  return valid && ok;
}

std::string doubleQuotedSource(std::string_view text) {
  std::string out = "\"";
  forEachRune(text, [&](char32_t rune) {
    switch (rune) {
      case '\\': out += "\\\\"; return;
      case '"': out += "\\\""; return;
      case '\n': out += "\\n"; return;
      case '\t': out += "\\t"; return;
      case '\r': out += "\\r"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    if (isYamlPrintable(rune) && !isUnicodeBreak(rune)) {
      appendRune(out, rune);
    } else if (rune <= 0xFF) {
      out += sprintf("\\x%02X", static_cast<unsigned>(rune));
    } else if (rune <= 0xFFFF) {
      out += sprintf("\\u%04X", static_cast<unsigned>(rune));
    } else {
      out += sprintf("\\U%08X", static_cast<unsigned>(rune));
    }
  });
  out += '"';
  return out;
}

std::string singleQuotedSource(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// The explicit indentation indicator spares the reader from guessing the
// indentation when the text starts with blanks or blank lines.
std::string literalSource(std::string_view text) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  std::string out = "|2";
  // The sign tells the reader what to do with the final line breaks: strip them, keep one, or keep
  // all of them.
  out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  out += '\n';
  out.reserve(out.size() + text.size() + text.size() / 16 + 4);
  std::size_t start = 0;
  // For a text of "a" and two line feeds the header is |2+, then come the indented a, its break
  // and one empty line. Empty lines get no indentation.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      out += "  ";
      out += line;
    }
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string scalarSource(std::string_view text, ScalarStyle style) {
  switch (style) {
    case ScalarStyle::kSingleQuoted:
      if (singleQuoteCarries(text)) return singleQuotedSource(text);
      break;
    case ScalarStyle::kLiteral:
    // A folded request is written as a literal block too, which keeps line breaks as they stand.
    case ScalarStyle::kFolded:
      if (literalCarries(text)) return literalSource(text);
      break;
    case ScalarStyle::kDoubleQuoted:
      return doubleQuotedSource(text);
    case ScalarStyle::kPlain:
    case ScalarStyle::kAny:
      break;
  }
  // For example, the text true is refused as plain because it reads as a boolean, has no line
  // break, and so ends up in double quotes.
  if (plainCarries(text)) return std::string(text);
  if (text.find('\n') != std::string_view::npos && literalCarries(text)) return literalSource(text);
  return doubleQuotedSource(text);
}

}  // namespace common::yaml
