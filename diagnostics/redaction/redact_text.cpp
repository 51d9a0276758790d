#include "diagnostics/redaction/redact_text.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace diag::redaction {

namespace {

// Every match of a pattern begins with its keyword, so a pass tries the
// pattern (anchored) only where the keyword occurs and a cheap check of the
// separator passes. That gives the same leftmost-first matches as RE2's
// unanchored global replace, without running six expressions over the
// whole text.
struct Pattern {
  std::unique_ptr<RE2> re;
  std::string_view keyword;  // lower case for the case-folding patterns
  bool foldCase;
  bool optionalKeySuffix;  // "private" and "api" take [_ -]?key
};

constexpr std::size_t kPatterns = 6;

// PEM labels may hold digits: Nebula's own keys are "NEBULA X25519 PRIVATE KEY"
// and "NEBULA ED25519 PRIVATE KEY".
const std::array<Pattern, kPatterns>& patterns() {
  static const std::array<Pattern, kPatterns> compiled = [] {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    auto make = [&](const char* expr, std::string_view keyword, bool foldCase, bool keySuffix) {
      return Pattern{std::make_unique<RE2>(expr, options), keyword, foldCase, keySuffix};
    };
    return std::array<Pattern, kPatterns>{
        make(R"((?i)(private[_ -]?key\s*[:=]\s*)[^\r\n]+)", "private", true, true),
        make(R"((?i)(token\s*[:=]\s*)[^\r\n]+)", "token", true, false),
        make(R"((?i)(password\s*[:=]\s*)[^\r\n]+)", "password", true, false),
        make(R"((?i)(secret\s*[:=]\s*)[^\r\n]+)", "secret", true, false),
        make(R"((?i)(api[_ -]?key\s*[:=]\s*)[^\r\n]+)", "api", true, true),
        make(R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)", "-----BEGIN ",
             false, false),
    };
  }();
  return compiled;
}

using Candidates = std::array<std::vector<std::size_t>, kPatterns>;

// For each pair of leading bytes (letters folded to lower case), the set of
// patterns whose keyword starts with it: one table look-up per byte.
const std::vector<std::uint8_t>& pairTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(1 << 16, 0);
    for (std::size_t k = 0; k < kPatterns; ++k) {
      const auto& keyword = patterns()[k].keyword;
      t[(std::uint8_t(keyword[0]) << 8) | std::uint8_t(keyword[1])] |= static_cast<std::uint8_t>(1u << k);
    }
    return t;
  }();
  return table;
}

const std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return t;
}();

inline std::uint8_t fold(char c) { return kFold[static_cast<std::uint8_t>(c)]; }

bool keywordAt(std::string_view text, std::size_t at, const Pattern& p) {
  if (text.size() - at < p.keyword.size()) return false;
  if (!p.foldCase) return std::memcmp(text.data() + at, p.keyword.data(), p.keyword.size()) == 0;
  for (std::size_t k = 0; k < p.keyword.size(); ++k) {
    if (fold(text[at + k]) != static_cast<std::uint8_t>(p.keyword[k])) return false;
  }
  return true;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const std::uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// True when some position of the 16 may start a keyword: its byte and the
// next one equal a keyword's first two (letters compared with bit 5 set,
// which folds exactly A-Z onto a-z; "-" compared as it is).
bool blockMayHoldKeyword(const std::uint8_t* p) {
  const Bytes16 a = load16(p);
  const Bytes16 b = load16(p + 1);
  const Bytes16 la = a | 0x20;
  const Bytes16 lb = b | 0x20;
  Bytes16 hit = ((la == 'p') & (lb == 'r')) | ((la == 't') & (lb == 'o')) | ((la == 'p') & (lb == 'a')) |
                ((la == 's') & (lb == 'e')) | ((la == 'a') & (lb == 'p')) | ((a == '-') & (b == '-'));
  std::uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

Candidates scan(std::string_view text) {
  Candidates found;
  const auto& table = pairTable();
  const auto& all = patterns();
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  auto check = [&](std::size_t i) {
    const std::uint8_t which = table[(kFold[data[i]] << 8) | kFold[data[i + 1]]];
    if (which == 0) return;
    for (std::size_t k = 0; k < kPatterns; ++k) {
      if ((which & (1u << k)) != 0 && keywordAt(text, i, all[k])) found[k].push_back(i);
    }
  };
  std::size_t i = 0;
  // Whole blocks read one byte past the block, so they stop 17 bytes short.
  for (; i + 17 <= n; i += 16) {
    if (!blockMayHoldKeyword(data + i)) continue;
    for (std::size_t j = i; j < i + 16; ++j) check(j);
  }
  for (; i + 1 < n; ++i) check(i);
  return found;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Necessary for patterns 1 to 5: keyword, [_ -]?key where it applies, blanks, ":" or "=".
bool separatorFollows(std::string_view text, std::size_t at, const Pattern& p) {
  std::size_t i = at + p.keyword.size();
  if (p.optionalKeySuffix) {
    if (i < text.size() && (text[i] == '_' || text[i] == ' ' || text[i] == '-')) ++i;
    if (text.size() - i < 3 || fold(text[i]) != 'k' || fold(text[i + 1]) != 'e' || fold(text[i + 2]) != 'y') {
      return false;
    }
    i += 3;
  }
  while (i < text.size() && isSpace(text[i])) ++i;
  return i < text.size() && (text[i] == ':' || text[i] == '=');
}

// Characters outside ASCII that case folding maps onto keyword letters:
// KELVIN SIGN (k) and LATIN SMALL LETTER LONG S (s).
bool hasNonAsciiFolds(std::string_view text) {
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\xE2', text.data() + text.size() - p)));
       ++p) {
    if (text.data() + text.size() - p >= 3 && p[1] == '\x84' && p[2] == '\xAA') return true;
  }
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\xC5', text.data() + text.size() - p)));
       ++p) {
    if (text.data() + text.size() - p >= 2 && p[1] == '\xBF') return true;
  }
  return false;
}

// A replaced value: [start, end) of the old text became "[REDACTED]".
struct Edit {
  std::size_t start;
  std::size_t end;
};

// Moves keyword positions of later patterns to the edited text. Nothing new
// can appear: "[REDACTED]" holds no keyword and its brackets end any keyword
// that touches it. Positions inside a replaced value are gone.
void remap(std::vector<std::size_t>& positions, const std::vector<Edit>& edits) {
  constexpr std::ptrdiff_t kReplacement = 10;
  std::vector<std::size_t> out;
  out.reserve(positions.size());
  std::size_t e = 0;
  std::ptrdiff_t shift = 0;
  for (std::size_t pos : positions) {
    while (e < edits.size() && edits[e].end <= pos) {
      shift += kReplacement - static_cast<std::ptrdiff_t>(edits[e].end - edits[e].start);
      ++e;
    }
    if (e < edits.size() && pos >= edits[e].start) continue;
    out.push_back(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos) + shift));
  }
  positions.swap(out);
}

// One pattern at its candidate positions; false when nothing matched.
bool applyAt(const Pattern& p, std::string_view text, const std::vector<std::size_t>& at, std::string& out,
             std::vector<Edit>& edits) {
  edits.clear();
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[2];
  const bool labelled = p.foldCase;
  std::size_t copied = 0;
  bool any = false;
  for (std::size_t start : at) {
    if (start < copied) continue;
    if (labelled && !separatorFollows(text, start, p)) continue;
    if (!p.re->Match(whole, start, text.size(), RE2::ANCHOR_START, groups, labelled ? 2 : 1)) continue;
    if (!any) {
      out.clear();
      out.reserve(text.size());
      any = true;
    }
    out.append(text.data() + copied, start - copied);
    if (labelled) out.append(groups[1].data(), groups[1].size());
    out += "[REDACTED]";
    copied = start + groups[0].size();
    edits.push_back({labelled ? start + groups[1].size() : start, copied});
  }
  if (any) out.append(text.data() + copied, text.size() - copied);
  return any;
}

std::string redactWithRE2Only(std::string text) {
  for (const Pattern& p : patterns()) RE2::GlobalReplace(&text, *p.re, p.foldCase ? R"(\1[REDACTED])" : "[REDACTED]");
  return text;
}

}  // namespace

std::string RedactText(std::string_view text) {
  if (hasNonAsciiFolds(text)) return redactWithRE2Only(std::string(text));
  // The input is copied only once a pattern has replaced something.
  std::string current;
  std::string next;
  std::string_view view = text;
  Candidates candidates = scan(view);
  std::vector<Edit> edits;
  for (std::size_t k = 0; k < kPatterns; ++k) {
    if (candidates[k].empty() || !applyAt(patterns()[k], view, candidates[k], next, edits)) continue;
    current.swap(next);
    view = current;
    for (std::size_t later = k + 1; later < kPatterns; ++later) remap(candidates[later], edits);
  }
  return view.data() == text.data() ? std::string(text) : current;
}

}  // namespace diag::redaction
