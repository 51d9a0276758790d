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

// A keyword occurrence; kind kPatterns marks a PEM end marker, which no
// pattern starts with but which tells where a key block is closed.
struct Hit {
  std::size_t pos;
  std::size_t kind;
};

constexpr std::string_view kEndMarker = "-----END ";

// For each pair of leading bytes (letters folded to lower case), the set of
// keyword kinds that start with it: one table look-up per byte.
const std::vector<std::uint8_t>& pairTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(1 << 16, 0);
    for (std::size_t k = 0; k < kPatterns; ++k) {
      const auto& keyword = patterns()[k].keyword;
      t[(std::uint8_t(keyword[0]) << 8) | std::uint8_t(keyword[1])] |= static_cast<std::uint8_t>(1u << k);
    }
    t[(std::uint8_t(kEndMarker[0]) << 8) | std::uint8_t(kEndMarker[1])] |= static_cast<std::uint8_t>(1u << kPatterns);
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

bool keywordAt(std::string_view text, std::size_t at, std::string_view keyword, bool foldCase) {
  if (text.size() - at < keyword.size()) return false;
  if (!foldCase) return std::memcmp(text.data() + at, keyword.data(), keyword.size()) == 0;
  for (std::size_t k = 0; k < keyword.size(); ++k) {
    if (fold(text[at + k]) != static_cast<std::uint8_t>(keyword[k])) return false;
  }
  return true;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const std::uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Non-zero lanes mark positions whose three bytes equal a keyword's first
// three (letters compared with bit 5 set, which folds exactly A-Z onto a-z;
// "-" compared as it is). Three bytes keep ordinary words like "to" or
// "session" from stopping the scan.
Bytes16 keywordLanes(const std::uint8_t* p) {
  const Bytes16 a = load16(p);
  const Bytes16 b = load16(p + 1);
  const Bytes16 c = load16(p + 2);
  const Bytes16 la = a | 0x20;
  const Bytes16 lb = b | 0x20;
  const Bytes16 lc = c | 0x20;
  return ((la == 'p') & (((lb == 'r') & (lc == 'i')) | ((lb == 'a') & (lc == 's')))) |
         ((la == 't') & (lb == 'o') & (lc == 'k')) | ((la == 's') & (lb == 'e') & (lc == 'c')) |
         ((la == 'a') & (lb == 'p') & (lc == 'i')) | ((a == '-') & (b == '-') & (c == '-'));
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
  static Bytes16 blockHits(const std::uint8_t* p) {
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
    const std::uint8_t which = table_[(kFold[data_[i]] << 8) | kFold[data_[i + 1]]];
    if (which == 0) {
      nonAsciiFold_ = nonAsciiFold_ || nonAsciiFoldAt(data_, text_.size(), i);
      return;
    }
    const auto& all = patterns();
    for (std::size_t k = 0; k < kPatterns; ++k) {
      if ((which & (1u << k)) != 0 && keywordAt(text_, i, all[k].keyword, all[k].foldCase)) hits_.push_back({i, k});
    }
    if ((which & (1u << kPatterns)) != 0 && keywordAt(text_, i, kEndMarker, false)) hits_.push_back({i, kPatterns});
  }

  std::string_view text_;
  const std::uint8_t* data_;
  const std::vector<std::uint8_t>& table_;
  std::size_t scanned_ = 0;
  std::vector<Hit> hits_;
  bool nonAsciiFold_ = false;
};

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

// The six patterns over one piece of text starting at `base`, whose hits are
// [first, last); the result is appended to `out`.
void redactPiece(std::string_view piece, std::size_t base, const Hit* first, const Hit* last, Stages& s,
                 std::string& out) {
  for (auto& c : s.candidates) c.clear();
  for (const Hit* h = first; h != last; ++h) {
    if (h->kind < kPatterns) s.candidates[h->kind].push_back(h->pos - base);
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

bool isLabel(std::string_view text, const Hit& h) {
  return h.kind < kPatterns - 1 && separatorFollows(text, h.pos, patterns()[h.kind]);
}

// Pieces are cut only where no match of any stage can cross: after a line
// that holds a non-blank byte and no label keyword (so no label's blanks or
// value run past it), and where every key block begun in the piece is
// closed by an end marker with no label keyword after the first begin
// marker (so no replacement can remove that end marker).
class Cutter {
 public:
  explicit Cutter(std::string_view text) : text_(text) {}

  // `label` tells whether a label keyword has a separator after it; one
  // without can never match, whatever the earlier stages replace, since a
  // replacement starts only after a ":" or "=" and its blanks.
  void takeHit(const Hit& h, bool label) {
    if (h.kind == kPatterns - 1) {
      if (firstBegin_ == kNone) firstBegin_ = h.pos;
      const std::size_t end = markerEnd(text_, h.pos, "-----BEGIN ");
      lastBeginEnd_ = end == 0 ? h.pos : end;
    } else if (h.kind == kPatterns) {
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

}  // namespace diag::redaction
