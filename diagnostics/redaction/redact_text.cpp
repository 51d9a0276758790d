#include "diagnostics/redaction/redact_text.h"

#include <re2/re2.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace diag::redaction {

namespace {

// Every match of a pattern begins at one of its keywords (a query parameter
// at the "?" or "&" just before it), so a pass tries the pattern (anchored)
// only where such a keyword occurs and a cheap check of its surroundings
// passes. That gives the same leftmost-first matches as RE2's unanchored
// global replace, without running every expression over the whole text.
enum Keyword : std::uint8_t {
  kPrivate,
  kToken,
  kPassword,
  kSecret,
  kApi,
  kBegin,
  // No pattern begins with it; it tells where a key block is closed.
  kEnd,
  kAuthorization,
  kCookie,
  kCode,
  kIdTokenHint,
  kBearer,
  kJwt,
  kKeywords,
};

struct Spelling {
  std::string_view text;  // lower case for the case-folding keywords
  bool foldCase;
  bool keySuffix;  // "private" and "api" take [_ -]?key
};

constexpr std::array<Spelling, kKeywords> kSpellings = {{
    {"private", true, true},
    {"token", true, false},
    {"password", true, false},
    {"secret", true, false},
    {"api", true, true},
    {"-----BEGIN ", false, false},
    {"-----END ", false, false},
    {"authorization", true, false},
    {"cookie", true, false},
    {"code", true, false},
    {"id_token_hint", true, false},
    {"bearer", true, false},
    {"eyJ", false, false},
}};

constexpr std::string_view kBeginMarker = "-----BEGIN ";
constexpr std::string_view kEndMarker = "-----END ";

// What must surround a keyword for a pattern to have a chance there: each
// is implied by the pattern's expression.
enum class Check { kNone, kLabel, kJson, kEscapedJson, kHeader, kQueryParameter, kBlank, kWordStart };

struct Pattern {
  std::unique_ptr<RE2> re;
  std::uint16_t keywords;  // one bit per Keyword a match may begin at
  std::size_t lead;        // bytes a match begins before its keyword
  bool labelled;           // group 1 stays in front of [REDACTED]
  Check check;
};

// The labels before the key-block pattern may run over line ends; every
// pattern after it stays within one line.
constexpr std::size_t kPatterns = 13;

constexpr std::uint16_t bit(Keyword k) { return static_cast<std::uint16_t>(1u << k); }

constexpr std::uint16_t kSecretKeys =
    bit(kToken) | bit(kPassword) | bit(kSecret) | bit(kPrivate) | bit(kApi) | bit(kAuthorization) | bit(kCookie);

// PEM labels may hold digits: Nebula's own keys are "NEBULA X25519 PRIVATE KEY"
// and "NEBULA ED25519 PRIVATE KEY". JSON keys end in the keyword (so
// "token_type" stays); the second JSON form is JSON quoted once more, as
// log lines hold it, where \\\" is a quote inside the value and \" ends it.
const std::array<Pattern, kPatterns>& patterns() {
  static const std::array<Pattern, kPatterns> compiled = [] {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    auto make = [&](const std::string& expr, std::uint16_t keywords, std::size_t lead, bool labelled, Check check) {
      return Pattern{std::make_unique<RE2>(expr, options), keywords, lead, labelled, check};
    };
    const std::string jsonKey = "(?i)((?:token|password|secret|private[_ -]?key|api[_ -]?key|authorization|cookie)";
    return std::array<Pattern, kPatterns>{
        make(R"((?i)(private[_ -]?key\s*[:=]\s*)[^\r\n]+)", bit(kPrivate), 0, true, Check::kLabel),
        make(R"((?i)(token\s*[:=]\s*)[^\r\n]+)", bit(kToken), 0, true, Check::kLabel),
        make(R"((?i)(password\s*[:=]\s*)[^\r\n]+)", bit(kPassword), 0, true, Check::kLabel),
        make(R"((?i)(secret\s*[:=]\s*)[^\r\n]+)", bit(kSecret), 0, true, Check::kLabel),
        make(R"((?i)(api[_ -]?key\s*[:=]\s*)[^\r\n]+)", bit(kApi), 0, true, Check::kLabel),
        make(R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)", bit(kBegin), 0,
             false, Check::kNone),
        make(jsonKey + R"re("[ \t]*:[ \t]*")(?:\\[^\r\n]|[^"\\\r\n])+)re", kSecretKeys, 0, true, Check::kJson),
        make(jsonKey + R"re(\\"[ \t]*:[ \t]*\\")(?:\\\\\\"|\\[^"\r\n]|[^"\\\r\n])+)re", kSecretKeys, 0, true,
             Check::kEscapedJson),
        make(R"((?i)(authorization[ \t]*:[ \t]*)[^\r\n]+)", bit(kAuthorization), 0, true, Check::kHeader),
        make(R"((?i)(cookie[ \t]*:[ \t]*)[^\r\n]+)", bit(kCookie), 0, true, Check::kHeader),
        make(R"re((?i)([?&](?:code|id_token_hint)=)[^&#\s"'\\<>]+)re", bit(kCode) | bit(kIdTokenHint), 1, true,
             Check::kQueryParameter),
        make(R"((?i)(bearer[ \t]+)[A-Za-z0-9._~+/-]{16,}=*)", bit(kBearer), 0, true, Check::kBlank),
        make(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)", bit(kJwt), 0, false, Check::kWordStart),
    };
  }();
  return compiled;
}

// For each keyword, the patterns that may begin at it.
const std::array<std::uint16_t, kKeywords>& patternsOf() {
  static const std::array<std::uint16_t, kKeywords> table = [] {
    std::array<std::uint16_t, kKeywords> t{};
    for (std::size_t p = 0; p < kPatterns; ++p) {
      for (std::size_t k = 0; k < kKeywords; ++k) {
        if ((patterns()[p].keywords & (1u << k)) != 0) t[k] = static_cast<std::uint16_t>(t[k] | (1u << p));
      }
    }
    return t;
  }();
  return table;
}

// A keyword occurrence.
struct Hit {
  std::size_t pos;
  Keyword kind;
};

using Candidates = std::array<std::vector<Hit>, kPatterns>;

const std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return t;
}();

inline std::uint8_t fold(char c) { return kFold[static_cast<std::uint8_t>(c)]; }

// For each pair of leading bytes (letters folded to lower case), the set of
// keywords that start with it: one table look-up per byte.
const std::vector<std::uint16_t>& pairTable() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(1 << 16, 0);
    for (std::size_t k = 0; k < kKeywords; ++k) {
      const auto& text = kSpellings[k].text;
      auto& entry = t[(fold(text[0]) << 8) | fold(text[1])];
      entry = static_cast<std::uint16_t>(entry | (1u << k));
    }
    return t;
  }();
  return table;
}

bool keywordAt(std::string_view text, std::size_t at, std::string_view keyword, bool foldCase) {
  if (text.size() - at < keyword.size()) return false;
  if (!foldCase) return std::memcmp(text.data() + at, keyword.data(), keyword.size()) == 0;
  for (std::size_t k = 0; k < keyword.size(); ++k) {
    if (fold(text[at + k]) != static_cast<std::uint8_t>(keyword[k])) return false;
  }
  return true;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Bytes16 load16(const std::uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Non-zero lanes mark positions whose three bytes equal a keyword's first
// three (letters compared with bit 5 set, which folds A-Z onto a-z; "-"
// compared as it is); every keyword of kSpellings needs its term here.
// Three bytes keep ordinary words like "to" or "session" from stopping the
// scan.
[[gnu::always_inline]] inline Bytes16 keywordLanes(const std::uint8_t* p) {
  const Bytes16 a = load16(p);
  const Bytes16 b = load16(p + 1);
  const Bytes16 c = load16(p + 2);
  const Bytes16 la = a | 0x20;
  const Bytes16 lb = b | 0x20;
  const Bytes16 lc = c | 0x20;
  // "_" with bit 5 set is 0x7F.
  return ((la == 'p') & (((lb == 'r') & (lc == 'i')) | ((lb == 'a') & (lc == 's')))) |
         ((la == 't') & (lb == 'o') & (lc == 'k')) | ((la == 's') & (lb == 'e') & (lc == 'c')) |
         ((la == 'a') & (((lb == 'p') & (lc == 'i')) | ((lb == 'u') & (lc == 't')))) |
         ((la == 'c') & (lb == 'o') & ((lc == 'o') | (lc == 'd'))) | ((la == 'i') & (lb == 'd') & (lc == 0x7F)) |
         ((la == 'b') & (lb == 'e') & (lc == 'a')) | ((la == 'e') & (lb == 'y') & (lc == 'j')) |
         ((a == '-') & (b == '-') & (c == '-'));
}

// Characters outside ASCII that case folding maps onto keyword letters:
// KELVIN SIGN (k) and LATIN SMALL LETTER LONG S (s).
bool nonAsciiFoldAt(const std::uint8_t* data, std::size_t n, std::size_t i) {
  if (data[i] == 0xE2) return n - i >= 3 && data[i + 1] == 0x84 && data[i + 2] == 0xAA;
  return data[i] == 0xC5 && data[i + 1] == 0xBF;
}

// Finds keywords front to back, a stretch at a time, so that the text is
// still in cache when the patterns run over it.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : text_(text), data_(reinterpret_cast<const std::uint8_t*>(text.data())), table_(pairTable()) {}

  // Scans every position before `to`.
  void scanTo(std::size_t to) {
    const std::size_t n = text_.size();
    std::size_t i = scanned_;
    if (to <= i) return;
    // Whole blocks read two bytes past the block, so they stop 18 bytes
    // short; two at a time, as hits are rare.
    for (; i + 32 <= to && i + 34 <= n; i += 32) {
      const Bytes16 first = blockHits(data_ + i);
      const Bytes16 second = blockHits(data_ + i + 16);
      if (empty(first | second)) continue;
      checkBlock(i, first);
      checkBlock(i + 16, second);
    }
    for (; i + 16 <= to && i + 18 <= n; i += 16) checkBlock(i, blockHits(data_ + i));
    for (; i < to && i + 1 < n; ++i) check(i);
    scanned_ = std::max(to, i);
  }

  const std::vector<Hit>& hits() const { return hits_; }
  // Forgets the first `count` hits, once they are worked off.
  void drop(std::size_t count) { hits_.erase(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(count)); }
  bool nonAsciiFold() const { return nonAsciiFold_; }

 private:
  // Lanes that may start a keyword or a non-ASCII fold.
  [[gnu::always_inline]] static Bytes16 blockHits(const std::uint8_t* p) {
    const Bytes16 a = load16(p);
    const Bytes16 b = load16(p + 1);
    return keywordLanes(p) | ((a == 0xE2) & (b == 0x84)) | ((a == 0xC5) & (b == 0xBF));
  }

  static bool empty(const Bytes16& lanes) {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof(halves));
    return (halves[0] | halves[1]) == 0;
  }

  void checkBlock(std::size_t i, const Bytes16& lanes) {
    if (empty(lanes)) return;
    for (std::size_t j = 0; j < 16; ++j) {
      if (lanes[j] != 0) check(i + j);
    }
  }

  void check(std::size_t i) {
    unsigned which = table_[(kFold[data_[i]] << 8) | kFold[data_[i + 1]]];
    if (which == 0) {
      nonAsciiFold_ = nonAsciiFold_ || nonAsciiFoldAt(data_, text_.size(), i);
      return;
    }
    for (; which != 0; which &= which - 1) {
      const auto k = static_cast<Keyword>(std::countr_zero(which));
      if (keywordAt(text_, i, kSpellings[k].text, kSpellings[k].foldCase)) hits_.push_back({i, k});
    }
  }

  std::string_view text_;
  const std::uint8_t* data_;
  const std::vector<std::uint16_t>& table_;
  std::size_t scanned_ = 0;
  std::vector<Hit> hits_;
  bool nonAsciiFold_ = false;
};

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// Just past the keyword at `at`, and past [_ -]?key where the keyword takes
// it; kNoMatch when that is missing.
inline std::size_t afterKeyword(std::string_view text, std::size_t at, Keyword k) {
  std::size_t i = at + kSpellings[k].text.size();
  if (!kSpellings[k].keySuffix) return i;
  if (i < text.size() && (text[i] == '_' || text[i] == ' ' || text[i] == '-')) ++i;
  if (text.size() - i < 3 || fold(text[i]) != 'k' || fold(text[i + 1]) != 'e' || fold(text[i + 2]) != 'y') {
    return kNoMatch;
  }
  return i + 3;
}

// Whether the surroundings of the keyword at `at` allow a match of a
// pattern with this check there.
inline bool passes(Check check, std::string_view text, std::size_t at, Keyword k) {
  if (check == Check::kNone) return true;
  if (check == Check::kWordStart) return at == 0 || !isWordByte(text[at - 1]);
  std::size_t i = afterKeyword(text, at, k);
  if (i == kNoMatch) return false;
  switch (check) {
    case Check::kLabel:
      while (i < text.size() && isSpace(text[i])) ++i;
      return i < text.size() && (text[i] == ':' || text[i] == '=');
    case Check::kJson: return i < text.size() && text[i] == '"';
    case Check::kEscapedJson: return text.size() - i >= 2 && text[i] == '\\' && text[i + 1] == '"';
    case Check::kHeader:
      while (i < text.size() && isBlank(text[i])) ++i;
      return i < text.size() && text[i] == ':';
    case Check::kQueryParameter:
      return at > 0 && (text[at - 1] == '?' || text[at - 1] == '&') && i < text.size() && text[i] == '=';
    case Check::kBlank: return i < text.size() && isBlank(text[i]);
    default: return true;
  }
}

// A replaced value: [start, end) of the old text became "[REDACTED]".
struct Edit {
  std::size_t start;
  std::size_t end;
};

// Moves keyword positions of later patterns to the edited text. Nothing new
// can appear: "[REDACTED]" holds no keyword and its brackets end any keyword
// that touches it, and no keyword runs on into a replaced value (values
// start after ":", "=", a blank or a quote, whole matches at a keyword of
// their own). Positions inside a replaced value are gone.
void remap(std::vector<Hit>& hits, const std::vector<Edit>& edits) {
  constexpr std::ptrdiff_t kReplacement = 10;
  std::vector<Hit> out;
  out.reserve(hits.size());
  std::size_t e = 0;
  std::ptrdiff_t shift = 0;
  for (const Hit& h : hits) {
    while (e < edits.size() && edits[e].end <= h.pos) {
      shift += kReplacement - static_cast<std::ptrdiff_t>(edits[e].end - edits[e].start);
      ++e;
    }
    if (e < edits.size() && h.pos >= edits[e].start) continue;
    out.push_back({static_cast<std::size_t>(static_cast<std::ptrdiff_t>(h.pos) + shift), h.kind});
  }
  hits.swap(out);
}

// One pattern at its candidate positions; false when nothing matched.
bool applyAt(const Pattern& p, std::string_view text, const std::vector<Hit>& at, std::string& out,
             std::vector<Edit>& edits) {
  edits.clear();
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[2];
  const bool labelled = p.labelled;
  std::size_t copied = 0;
  bool any = false;
  for (const Hit& h : at) {
    if (h.pos < p.lead) continue;
    const std::size_t start = h.pos - p.lead;
    if (start < copied || !passes(p.check, text, h.pos, h.kind)) continue;
    // The whole piece is the expression's context, so \b sees the byte before `start`.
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
  for (const Pattern& p : patterns()) RE2::GlobalReplace(&text, *p.re, p.labelled ? R"(\1[REDACTED])" : "[REDACTED]");
  return text;
}

// End of a PEM armour line "<prefix>[A-Z0-9 ]*PRIVATE KEY-----" at `at`, or 0.
std::size_t markerEnd(std::string_view text, std::size_t at, std::string_view prefix) {
  constexpr std::string_view kTail = "PRIVATE KEY";
  if (text.compare(at, prefix.size(), prefix) != 0) return 0;
  auto inLabel = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '; };
  std::size_t r = at + prefix.size();
  while (r < text.size() && inLabel(text[r])) ++r;
  if (r - (at + prefix.size()) < kTail.size() || text.compare(r - kTail.size(), kTail.size(), kTail) != 0 ||
      text.compare(r, 5, "-----") != 0) {
    return 0;
  }
  return r + 5;
}

// Working buffers kept from one piece to the next.
struct Stages {
  Candidates candidates;
  std::string current;
  std::string next;
  std::vector<Edit> edits;
};

// The patterns over one piece of text starting at `base`, whose hits are
// [first, last); the result is appended to `out`.
void redactPiece(std::string_view piece, std::size_t base, const Hit* first, const Hit* last, Stages& s,
                 std::string& out) {
  for (auto& c : s.candidates) c.clear();
  for (const Hit* h = first; h != last; ++h) {
    for (unsigned which = patternsOf()[h->kind]; which != 0; which &= which - 1) {
      s.candidates[std::countr_zero(which)].push_back({h->pos - base, h->kind});
    }
  }
  std::string_view view = piece;
  for (std::size_t k = 0; k < kPatterns; ++k) {
    if (s.candidates[k].empty() || !applyAt(patterns()[k], view, s.candidates[k], s.next, s.edits)) continue;
    s.current.swap(s.next);
    view = s.current;
    for (std::size_t later = k + 1; later < kPatterns; ++later) remap(s.candidates[later], s.edits);
  }
  out.append(view);
}

// A keyword of the labels before the key-block pattern, with a separator.
bool isLabel(std::string_view text, const Hit& h) {
  return h.kind <= kApi && passes(Check::kLabel, text, h.pos, h.kind);
}

// Pieces are cut only where no match of any stage can cross: after a line
// that holds a non-blank byte and no label keyword (so no label's blanks or
// value run past it), and where every key block begun in the piece is
// closed by an end marker with no label keyword after the first begin
// marker (so no replacement can remove that end marker). The patterns after
// the key blocks never reach over a line end, so they allow any such cut.
class Cutter {
 public:
  explicit Cutter(std::string_view text) : text_(text) {}

  // `label` tells whether a label keyword has a separator after it; one
  // without can never match, whatever the earlier stages replace, since a
  // replacement starts only after a ":" or "=" and its blanks.
  void takeHit(const Hit& h, bool label) {
    if (h.kind == kBegin) {
      if (firstBegin_ == kNone) firstBegin_ = h.pos;
      const std::size_t end = markerEnd(text_, h.pos, kBeginMarker);
      lastBeginEnd_ = end == 0 ? h.pos : end;
    } else if (h.kind == kEnd) {
      // Labels after this marker cannot reach back into it, so the blocks
      // begun so far are settled.
      if (firstBegin_ != kNone && !labelAfterBegin_ && h.pos >= lastBeginEnd_ &&
          markerEnd(text_, h.pos, kEndMarker) != 0) {
        startPiece();
      }
    } else if (label && firstBegin_ != kNone) {
      labelAfterBegin_ = true;
    }
  }

  bool blocksClosed() const { return firstBegin_ == kNone; }

  void startPiece() {
    firstBegin_ = kNone;
    lastBeginEnd_ = 0;
    labelAfterBegin_ = false;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view text_;
  std::size_t firstBegin_ = kNone;
  std::size_t lastBeginEnd_ = 0;
  bool labelAfterBegin_ = false;
};

bool hasNonBlank(std::string_view line) {
  for (char c : line) {
    if (!isSpace(c)) return true;
  }
  return false;
}

}  // namespace

std::string RedactText(std::string_view text) {
  // Pieces small enough to stay in cache, so the stages' copies cost little
  // and the output is written once.
  constexpr std::size_t kPiece = 64 << 10;
  Scanner scanner(text);
  std::string out;
  out.reserve(text.size() + 64);
  Stages stages;
  Cutter cutter(text);
  std::size_t next = 0;
  std::size_t pieceStart = 0;
  while (pieceStart < text.size()) {
    cutter.startPiece();
    std::size_t cut = text.size();
    std::size_t lineStart = text.find('\n', std::min(pieceStart + kPiece, text.size()));
    lineStart = lineStart == std::string_view::npos ? text.size() : lineStart + 1;
    scanner.scanTo(lineStart);
    while (next < scanner.hits().size() && scanner.hits()[next].pos < lineStart) {
      const Hit& h = scanner.hits()[next++];
      cutter.takeHit(h, isLabel(text, h));
    }
    while (lineStart < text.size()) {
      const std::size_t newline = text.find('\n', lineStart);
      if (newline == std::string_view::npos) break;
      scanner.scanTo(newline + 1);
      bool labelOnLine = false;
      for (; next < scanner.hits().size() && scanner.hits()[next].pos <= newline; ++next) {
        const Hit& h = scanner.hits()[next];
        const bool label = isLabel(text, h);
        labelOnLine = labelOnLine || label;
        cutter.takeHit(h, label);
      }
      if (!labelOnLine && cutter.blocksClosed() && hasNonBlank(text.substr(lineStart, newline - lineStart))) {
        cut = newline + 1;
        break;
      }
      lineStart = newline + 1;
    }
    if (cut == text.size()) {
      scanner.scanTo(text.size());
      next = scanner.hits().size();
    }
    // Folds outside ASCII are left to RE2's own case folding.
    if (scanner.nonAsciiFold()) return redactWithRE2Only(std::string(text));
    const std::string_view piece = text.substr(pieceStart, cut - pieceStart);
    if (next == 0) {
      out.append(piece);
    } else {
      const Hit* hits = scanner.hits().data();
      redactPiece(piece, pieceStart, hits, hits + next, stages, out);
    }
    scanner.drop(next);
    next = 0;
    pieceStart = cut;
  }
  return out;
}

std::string_view trimAtCut(std::string_view text, CutSide side) {
  auto findMarker = [&](std::string_view prefix, std::size_t from) {
    for (std::size_t at = text.find(prefix, from); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      if (markerEnd(text, at, prefix) != 0) return at;
    }
    return std::string_view::npos;
  };
  if (side == CutSide::kBefore) {
    const std::size_t firstLineEnd = text.find('\n');
    text.remove_prefix(firstLineEnd == std::string_view::npos ? text.size() : firstLineEnd + 1);
    // An end marker ahead of every begin marker closes a block begun before the cut.
    const std::size_t end = findMarker(kEndMarker, 0);
    if (end != std::string_view::npos && findMarker(kBeginMarker, 0) > end) {
      const std::size_t lineEnd = text.find('\n', end);
      text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
    }
    return text;
  }
  const std::size_t lastLineEnd = text.rfind('\n');
  text = text.substr(0, lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1);
  std::size_t lastBegin = std::string_view::npos;
  for (std::size_t at = findMarker(kBeginMarker, 0); at != std::string_view::npos;
       at = findMarker(kBeginMarker, at + 1)) {
    lastBegin = at;
  }
  // A begin marker with no end marker after it opens a block the cut closed.
  if (lastBegin != std::string_view::npos && findMarker(kEndMarker, lastBegin) == std::string_view::npos) {
    const std::size_t lineStart = text.rfind('\n', lastBegin);
    text = text.substr(0, lineStart == std::string_view::npos ? 0 : lineStart + 1);
  }
  return text;
}

}  // namespace diag::redaction
