#include "common/yaml.h"

#include <libfyaml.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "common/format.h"

namespace common::yaml {

namespace {

// Alias expansion budget beyond the size of the text, in copied nodes plus
// copied text bytes.
constexpr std::size_t kAliasExpansionAllowance = 1u << 20;

bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// YAML's printable set (c-printable) without the line breaks.
bool isYamlPrintable(char32_t rune) {
  return rune == '\t' || (rune >= 0x20 && rune <= 0x7E) || (rune >= 0xA0 && rune <= 0xD7FF) ||
         (rune >= 0xE000 && rune <= 0xFFFD && rune != 0xFEFF) || (rune >= 0x10000 && rune <= 0x10FFFF);
}

// U+2028 and U+2029 are line breaks to YAML 1.1 readers; they are kept out
// of unquoted text so every reader sees the same text.
bool isUnicodeBreak(char32_t rune) { return rune == 0x85 || rune == 0x2028 || rune == 0x2029; }

template <class Fn>
bool forEachRune(std::string_view text, Fn&& fn) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto [rune, len] = decodeRune(text, pos);
    if (rune == 0xFFFD && len == 1) return false;
    fn(rune);
    pos += len;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  return forEachRune(text, [](char32_t) {});
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

std::size_t afterBreak(std::string_view text, std::size_t pos) {
  return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? pos + 2 : pos + 1;
}

// The text with every line break (CR LF, CR, LF) as one LF, in `storage`
// when it differs. libfyaml leaks the text of a quoted scalar that ends in
// several CR LF breaks; it reads each break as an LF in content and counts
// it as one line, so the parsers never see a CR.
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

// libfyaml misreads a single-quoted scalar whose escaped quotes ('') stand
// two in a row or share it with a line break, and leaks memory reading some
// of them; such a scalar is read from its source (between the quotes) here.
bool misreadByLibrary(std::string_view quoted) {
  if (quoted.find("''") == std::string_view::npos) return false;
  return quoted.find("''''") != std::string_view::npos || quoted.find_first_of("\r\n") != std::string_view::npos;
}

// The source between the quotes of a single-quoted scalar token that
// libfyaml would misread, read from the text the parser was given.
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

// The same scalar in double quotes, line for line: the two styles fold
// lines alike, so only the escapes change.
std::string doubleQuotedFromSingle(std::string_view quoted) {
  std::string out = "\"";
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\'') {
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

// YAML is Unicode text; libfyaml also loops forever on some invalid bytes
// (in a directive line), so they never reach it.
constexpr std::string_view kNotUtf8 = "yaml: text is not valid UTF-8";

Error positionedError(int line, int column, std::string_view what) {
  return Error(sprintf("yaml: line %d column %d: %s", line, column, what), ErrorKind::kInvalid);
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

// What a reader takes in: YAML's printable set (c-printable), as Nebula's
// own reader insists on too, and nothing that crashes libfyaml. Lines end
// in LF here (withLineFeeds).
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
  if (text.empty()) return false;
  if (isDottedAddress(text)) return true;
  if (!isAsciiLetter(text.front()) && text.front() != '/') return false;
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
  out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  out += '\n';
  out.reserve(out.size() + text.size() + text.size() / 16 + 4);
  std::size_t start = 0;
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

std::string scalarSource(std::string_view text, ScalarStyle style) {
  switch (style) {
    case ScalarStyle::kSingleQuoted:
      if (singleQuoteCarries(text)) return singleQuotedSource(text);
      break;
    case ScalarStyle::kLiteral:
    case ScalarStyle::kFolded:
      if (literalCarries(text)) return literalSource(text);
      break;
    case ScalarStyle::kDoubleQuoted:
      return doubleQuotedSource(text);
    case ScalarStyle::kPlain:
    case ScalarStyle::kAny:
      break;
  }
  if (plainCarries(text)) return std::string(text);
  if (text.find('\n') != std::string_view::npos && literalCarries(text)) return literalSource(text);
  return doubleQuotedSource(text);
}

ScalarStyle styleOf(fy_node_style style) {
  switch (style) {
    case FYNS_PLAIN: return ScalarStyle::kPlain;
    case FYNS_SINGLE_QUOTED: return ScalarStyle::kSingleQuoted;
    case FYNS_DOUBLE_QUOTED: return ScalarStyle::kDoubleQuoted;
    case FYNS_LITERAL: return ScalarStyle::kLiteral;
    case FYNS_FOLDED: return ScalarStyle::kFolded;
    default: return ScalarStyle::kAny;
  }
}

ScalarStyle styleOf(fy_scalar_style style) {
  switch (style) {
    case FYSS_SINGLE_QUOTED: return ScalarStyle::kSingleQuoted;
    case FYSS_DOUBLE_QUOTED: return ScalarStyle::kDoubleQuoted;
    case FYSS_LITERAL: return ScalarStyle::kLiteral;
    case FYSS_FOLDED: return ScalarStyle::kFolded;
    default: return ScalarStyle::kPlain;
  }
}

// Collects the parser's diagnostics instead of printing them.
class Diagnostics {
 public:
  Diagnostics() {
    fy_diag_cfg cfg;
    fy_diag_cfg_default(&cfg);
    cfg.fp = nullptr;
    cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag_ = fy_diag_create(&cfg);
    if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  }
  ~Diagnostics() {
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  fy_parse_cfg parseConfig() const {
    fy_parse_cfg cfg{};
    cfg.flags = FYPCF_QUIET;
    cfg.diag = diag_;
    return cfg;
  }

  bool hasErrors() const {
    void* iter = nullptr;
    return diag_ != nullptr && fy_diag_errors_iterate(diag_, &iter) != nullptr;
  }

  Error firstError() const {
    void* iter = nullptr;
    if (diag_ != nullptr) {
      if (fy_diag_error* e = fy_diag_errors_iterate(diag_, &iter)) {
        return positionedError(e->line, e->column, e->msg != nullptr ? e->msg : "error");
      }
    }
    return Error("yaml: invalid document", ErrorKind::kInvalid);
  }

 private:
  fy_diag* diag_ = nullptr;
};

Result<fy_node*> createNode(fy_document* doc, const NewNode& spec) {
  fy_node* node = nullptr;
  switch (spec.kind) {
    case NodeKind::kMapping:
      node = fy_node_create_mapping(doc);
      break;
    case NodeKind::kSequence:
      node = fy_node_create_sequence(doc);
      break;
    case NodeKind::kScalar: {
      if (!isValidUtf8(spec.text)) return fail(std::string(kNotUtf8), ErrorKind::kInvalid);
      std::string source = scalarSource(spec.text, spec.style);
      // The document owns the buffer from here on, failed or not: its
      // nodes point into it.
      char* buffer = static_cast<char*>(std::malloc(source.size() + 1));
      if (buffer == nullptr) return fail("yaml: out of memory");
      std::memcpy(buffer, source.data(), source.size());
      buffer[source.size()] = '\0';
      node = fy_node_build_from_malloc_string(doc, buffer, source.size());
      break;
    }
  }
  if (node == nullptr) return fail("yaml: cannot create node");
  return node;
}

// Frees a node that could not be attached; attached nodes belong to the document.
Result<Node> attached(int rc, fy_node* node, Result<Node> handle, std::string_view what) {
  if (rc != 0) {
    fy_node_free(node);
    return fail(sprintf("yaml: cannot %s", what));
  }
  return handle;
}

}  // namespace

NodeKind Node::kind() const {
  switch (fy_node_get_type(node_)) {
    case FYNT_SEQUENCE: return NodeKind::kSequence;
    case FYNT_MAPPING: return NodeKind::kMapping;
    default: return NodeKind::kScalar;
  }
}

std::string_view Node::text() const {
  if (!isScalar()) return {};
  size_t len = 0;
  const char* text = fy_node_get_scalar(node_, &len);
  return text == nullptr ? std::string_view() : std::string_view(text, len);
}

ScalarStyle Node::style() const { return isScalar() ? styleOf(fy_node_get_style(node_)) : ScalarStyle::kAny; }

bool Node::isNull() const { return isScalar() && style() == ScalarStyle::kPlain && isNullText(text()); }

std::size_t Node::size() const {
  if (isSequence()) return static_cast<std::size_t>(fy_node_sequence_item_count(node_));
  if (isMapping()) return static_cast<std::size_t>(fy_node_mapping_item_count(node_));
  return 0;
}

std::vector<Node> Node::items() const {
  std::vector<Node> out;
  if (!isSequence()) return out;
  void* iter = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(node_, &iter)) out.push_back(Node(doc_, item));
  return out;
}

std::vector<std::pair<Node, Node>> Node::pairs() const {
  std::vector<std::pair<Node, Node>> out;
  if (!isMapping()) return out;
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    out.emplace_back(Node(doc_, fy_node_pair_key(pair)), Node(doc_, fy_node_pair_value(pair)));
  }
  return out;
}

Node Node::get(std::string_view key) const {
  if (!isMapping()) return {};
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    Node k(doc_, fy_node_pair_key(pair));
    if (k.isScalar() && k.text() == key) return Node(doc_, fy_node_pair_value(pair));
  }
  return {};
}

Result<Node> Node::append(const NewNode& item) {
  if (!isSequence()) return fail("yaml: append to a node that is not a sequence", ErrorKind::kInvalid);
  auto node = createNode(doc_, item);
  if (!node) return std::unexpected(node.error());
  return attached(fy_node_sequence_append(node_, *node), *node, Node(doc_, *node), "append to sequence");
}

Result<Node> Node::set(std::string_view key, const NewNode& value) {
  if (!isMapping()) return fail("yaml: set a key on a node that is not a mapping", ErrorKind::kInvalid);
  auto node = createNode(doc_, value);
  if (!node) return std::unexpected(node.error());
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    Node k(doc_, fy_node_pair_key(pair));
    if (k.isScalar() && k.text() == key) {
      return attached(fy_node_pair_set_value(pair, *node), *node, Node(doc_, *node), "set mapping value");
    }
  }
  auto key_node = createNode(doc_, scalar(key));
  if (!key_node) {
    fy_node_free(*node);
    return std::unexpected(key_node.error());
  }
  if (fy_node_mapping_append(node_, *key_node, *node) != 0) {
    fy_node_free(*key_node);
    fy_node_free(*node);
    return fail("yaml: cannot add mapping pair");
  }
  return Node(doc_, *node);
}

Result<Node> Node::replaceWith(const NewNode& replacement) {
  if (node_ == nullptr) return fail("yaml: replace of no node", ErrorKind::kInvalid);
  fy_node* parent = fy_node_get_parent(node_);
  if (parent == nullptr) {
    if (fy_document_root(doc_) != node_) return fail("yaml: replace of a detached node", ErrorKind::kInvalid);
    auto node = createNode(doc_, replacement);
    if (!node) return std::unexpected(node.error());
    return attached(fy_document_set_root(doc_, *node), *node, Node(doc_, *node), "set document root");
  }
  auto node = createNode(doc_, replacement);
  if (!node) return std::unexpected(node.error());
  if (fy_node_get_type(parent) == FYNT_SEQUENCE) {
    if (fy_node_sequence_insert_before(parent, node_, *node) != 0) {
      fy_node_free(*node);
      return fail("yaml: cannot insert into sequence");
    }
    fy_node_free(fy_node_sequence_remove(parent, node_));
    return Node(doc_, *node);
  }
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(parent, &iter)) {
    if (fy_node_pair_value(pair) == node_) {
      return attached(fy_node_pair_set_value(pair, *node), *node, Node(doc_, *node), "set mapping value");
    }
  }
  fy_node_free(*node);
  return fail("yaml: only sequence items, mapping values and roots can be replaced", ErrorKind::kInvalid);
}

Result<Document> Document::create() {
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  fy_document* doc = fy_document_create(&cfg);
  if (doc == nullptr) return fail("yaml: cannot create document");
  return Document(doc);
}

namespace {

// A blank, a line break or the end after an indicator; libfyaml takes a NUL
// for the end of the text.
bool isSeparated(std::string_view text, std::size_t pos) {
  return pos >= text.size() || isBlank(text[pos]) || isBreak(text[pos]) || text[pos] == '\0';
}

bool isDocumentEndMarker(std::string_view text, std::size_t pos) {
  if (pos != 0 && !isBreak(text[pos - 1])) return false;
  return text.compare(pos, 3, "...") == 0 && isSeparated(text, pos + 3);
}

// The ":", "-" or "?" before a node left empty.
bool isEmptyNodeIndicator(std::string_view text, std::size_t pos) {
  return (text[pos] == ':' || text[pos] == '-' || text[pos] == '?') && isSeparated(text, pos + 1);
}

// A comment ends at a line break or at the end of the text.
constexpr std::string_view kCommentEnds("\r\n\0", 3);

// Where a comment starts in a line, or npos.
std::size_t commentStart(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return i;
  }
  return std::string_view::npos;
}

// Whether only blanks stand between a scalar and a comment on its line,
// with at most the ":" of a key left without a value. libfyaml keeps only
// such a comment with the scalar; one after an empty node, a tag, an anchor
// or a flow collection's end it never writes back, and leaks when no later
// scalar takes it.
bool besideScalar(std::string_view between) {
  std::size_t indicator = between.find_first_not_of(" \t");
  if (indicator == std::string_view::npos) return true;
  return between[indicator] == ':' && between.find_first_not_of(" \t", indicator + 1) == std::string_view::npos;
}

// Appends what follows a document's last scalar without its comments, since
// libfyaml leaks a comment that no later scalar takes (and never writes it
// back). A line that holds only a comment goes whole, so no empty line
// reaches a block scalar before it. The comment beside the scalar, on the
// first line, stays when `keep_first` is set.
void appendWithoutComments(std::string& out, std::string_view source, bool starts_line, bool keep_first) {
  for (std::size_t pos = 0; pos < source.size();) {
    bool first = pos == 0;
    std::size_t eol = std::min(source.find_first_of("\r\n", pos), source.size());
    std::size_t next = eol < source.size() ? afterBreak(source, eol) : eol;
    std::string_view line = source.substr(pos, eol - pos);
    std::size_t hash = commentStart(line);
    if (hash == std::string_view::npos || (first && keep_first && besideScalar(line.substr(0, hash)))) {
      out.append(source.substr(pos, next - pos));
    } else if ((!first || starts_line) && line.find_first_not_of(" \t") == hash) {
      // The whole line goes.
    } else {
      out.append(line.substr(0, hash));
      out.append(source.substr(eol, next - eol));
    }
    pos = next;
  }
}

struct DocumentTail {
  std::size_t end = 0;
  bool end_marker = false;
};

// Where the first document's source can stop, given where its last node
// ends: past the indicators of nodes left empty and past the comment beside
// the last node when it stays there. Also whether a "..." ends the document.
DocumentTail documentTail(std::string_view text, std::size_t from, bool keep_right_comment) {
  DocumentTail tail{from, false};
  bool first_line = true;
  for (std::size_t pos = from; pos < text.size();) {
    char c = text[pos];
    if (c == '#') {
      std::size_t end = std::min(text.find_first_of(kCommentEnds, pos), text.size());
      if (first_line && keep_right_comment) tail.end = end;
      pos = end;
    } else if (isBlank(c)) {
      ++pos;
    } else if (isBreak(c)) {
      first_line = false;
      ++pos;
    } else if (isEmptyNodeIndicator(text, pos)) {
      tail.end = ++pos;
    } else {
      tail.end_marker = isDocumentEndMarker(text, pos);
      break;
    }
  }
  return tail;
}

// What the comment-keeping parser is given, found by a first reading as
// events (which keeps no comments and leaks nothing): the first document
// alone (libfyaml would read the later ones as well), without the comments
// after its last scalar, and with the single-quoted scalars libfyaml would
// misread put in double quotes. An error in a later document is an error as
// well. No text when the text holds no document.
Result<std::optional<std::string>> documentSource(std::string_view text) {
  Diagnostics diagnostics;
  fy_parse_cfg cfg = diagnostics.parseConfig();
  fy_parser* parser = fy_parser_create(&cfg);
  if (parser == nullptr) return fail("yaml: cannot create parser");
  struct Rewrite {
    std::size_t begin;
    std::size_t end;
    std::string with;
  };
  std::vector<Rewrite> rewrites;
  std::vector<bool> flow_collections;
  bool document = false;
  bool document_ended = false;
  std::size_t content_end = 0;
  bool right_comment_stays = false;
  std::size_t scalar_end = 0;
  bool scalar_keeps_comment = false;
  auto reach = [&](const fy_mark* mark, std::size_t past, bool comment_stays) {
    if (mark != nullptr && mark->input_pos + past > content_end) {
      content_end = mark->input_pos + past;
      right_comment_stays = comment_stays;
    }
  };
  auto reachToken = [&](fy_token* token) {
    if (token != nullptr) reach(fy_token_end_mark(token), 0, false);
  };
  std::optional<Error> error;
  if (fy_parser_set_string(parser, text.data(), text.size()) != 0) error = Error("yaml: cannot read input");
  while (!error) {
    fy_event* event = fy_parser_parse(parser);
    if (event == nullptr) {
      if (fy_parser_get_stream_error(parser)) error = diagnostics.firstError();
      break;
    }
    // The later documents are read only for their errors.
    switch (document_ended ? FYET_NONE : event->type) {
      case FYET_DOCUMENT_START:
        document = true;
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_SCALAR: {
        reachToken(event->scalar.anchor);
        reachToken(event->scalar.tag);
        fy_token* token = event->scalar.value;
        if (token == nullptr) break;
        fy_scalar_style style = fy_token_scalar_style(token);
        // A quoted scalar's token ends before the closing quote.
        bool quoted = style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED;
        bool block = style == FYSS_LITERAL || style == FYSS_FOLDED;
        reach(fy_token_end_mark(token), quoted ? 1 : 0, !block);
        if (const fy_mark* end = fy_token_end_mark(token)) {
          scalar_end = end->input_pos + (quoted ? 1 : 0);
          scalar_keeps_comment = !block;
        }
        if (auto source = misreadSource(token, text)) {
          std::size_t begin = fy_token_start_mark(token)->input_pos - 1;
          rewrites.push_back({begin, begin + source->size() + 2, doubleQuotedFromSingle(*source)});
        }
        break;
      }
      case FYET_ALIAS:
        if (event->alias.anchor != nullptr) reach(fy_token_end_mark(event->alias.anchor), 0, true);
        break;
      case FYET_MAPPING_START:
        reachToken(event->mapping_start.anchor);
        reachToken(event->mapping_start.tag);
        flow_collections.push_back(fy_event_get_node_style(event) == FYNS_FLOW);
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_SEQUENCE_START:
        reachToken(event->sequence_start.anchor);
        reachToken(event->sequence_start.tag);
        flow_collections.push_back(fy_event_get_node_style(event) == FYNS_FLOW);
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        // A block collection ends where the next token starts, past any comments.
        if (!flow_collections.empty() && flow_collections.back()) reach(fy_event_end_mark(event), 0, false);
        if (!flow_collections.empty()) flow_collections.pop_back();
        break;
      case FYET_DOCUMENT_END:
        document_ended = true;
        break;
      default:
        break;
    }
    fy_parser_event_free(parser, event);
  }
  fy_parser_destroy(parser);
  if (error) return std::unexpected(*error);
  if (!document) return std::optional<std::string>();
  DocumentTail tail = documentTail(text, content_end, right_comment_stays);
  std::string out;
  out.reserve(tail.end + 4);
  std::size_t pos = 0;
  for (const Rewrite& rewrite : rewrites) {
    out.append(text.substr(pos, rewrite.begin - pos));
    out += rewrite.with;
    pos = rewrite.end;
  }
  out.append(text.substr(pos, scalar_end - pos));
  bool starts_line = scalar_end == 0 || isBreak(text[scalar_end - 1]);
  appendWithoutComments(out, text.substr(scalar_end, tail.end - scalar_end), starts_line, scalar_keeps_comment);
  if (tail.end_marker) out += out.empty() || isBreak(out.back()) ? "...\n" : "\n...\n";
  return std::optional<std::string>(std::move(out));
}

}  // namespace

namespace {

// The text as a libfyaml document, or nullptr; the diagnostics collect the
// errors. The library owns the buffer from here on, failed or not: the
// document's nodes point into it.
Result<fy_document*> build(std::string_view text, bool keep_comments, const Diagnostics& diagnostics) {
  fy_parse_cfg cfg = diagnostics.parseConfig();
  if (keep_comments) cfg.flags = static_cast<fy_parse_cfg_flags>(cfg.flags | FYPCF_PARSE_COMMENTS);
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer == nullptr) return fail("yaml: out of memory");
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return fy_document_build_from_malloc_string(&cfg, buffer, text.size());
}

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  std::string line_feeds;
  text = withLineFeeds(text, line_feeds);
  if (auto refused = unreadable(text)) return std::unexpected(*refused);
  // A text without comments and escaped quotes is read in one pass.
  std::string prepared;
  if (text.find('#') != std::string_view::npos || text.find("''") != std::string_view::npos) {
    auto source = documentSource(text);
    if (!source) return std::unexpected(source.error());
    if (!*source) return create();
    prepared = std::move(**source);
    text = prepared;
    // libfyaml also leaks the comments of a text it then fails to build (on
    // a duplicate key, which the events do not show), so such a failure is
    // found without comments first. A refusal without an error reads as no
    // document, as in the one-pass reading.
    if (text.find('#') != std::string_view::npos) {
      Diagnostics diagnostics;
      auto checked = build(text, false, diagnostics);
      if (!checked) return std::unexpected(checked.error());
      Document discarded(*checked);
      if (diagnostics.hasErrors()) return fail(diagnostics.firstError());
      if (discarded.doc_ == nullptr) return create();
    }
  }
  Diagnostics diagnostics;
  auto built = build(text, true, diagnostics);
  if (!built) return std::unexpected(built.error());
  Document doc(*built);
  // The library reads the later documents too; an error there counts.
  if (diagnostics.hasErrors()) return fail(diagnostics.firstError());
  // A text without any document (empty, or only blanks) has no root, nor
  // has one that libfyaml refuses without an error (two empty keys).
  if (doc.doc_ == nullptr) return create();
  return doc;
}

Document::Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) fy_document_destroy(doc_);
    doc_ = std::exchange(other.doc_, nullptr);
  }
  return *this;
}

Document::~Document() {
  if (doc_ != nullptr) fy_document_destroy(doc_);
}

Node Document::root() const {
  fy_node* root = doc_ != nullptr ? fy_document_root(doc_) : nullptr;
  return root != nullptr ? Node(doc_, root) : Node();
}

Result<Node> Document::setRoot(const NewNode& root) {
  auto node = createNode(doc_, root);
  if (!node) return std::unexpected(node.error());
  return attached(fy_document_set_root(doc_, *node), *node, Node(doc_, *node), "set document root");
}

Result<std::string> Document::emit() const {
  if (fy_document_root(doc_) == nullptr) return std::string();
  auto flags = static_cast<fy_emitter_cfg_flags>(FYECF_MODE_ORIGINAL | FYECF_INDENT_2 | FYECF_WIDTH_INF |
                                                 FYECF_OUTPUT_COMMENTS);
  char* text = fy_emit_document_to_string(doc_, flags);
  if (text == nullptr) return fail("yaml: cannot emit document");
  std::string out(text);
  std::free(text);
  return out;
}

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

bool Value::isNull() const { return kind == NodeKind::kScalar && style == ScalarStyle::kPlain && isNullText(text); }

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kSequence: return "sequence";
    case NodeKind::kMapping: return "mapping";
    default: return "scalar";
  }
}

namespace {

std::size_t expansionCost(const Value& value) {
  std::size_t cost = 1 + value.text.size();
  for (const auto& item : value.items) cost += expansionCost(item);
  for (const auto& [key, item] : value.entries) cost += key.size() + expansionCost(item);
  return cost;
}

std::string tokenText(fy_token* token) {
  if (token == nullptr) return {};
  size_t len = 0;
  const char* text = fy_token_get_text(token, &len);
  return text == nullptr ? std::string() : std::string(text, len);
}

// Builds a Value from parser events; on an error the open collections are
// closed with what they hold so far.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view input)
      : input_(input), expansion_limit_(input.size() + kAliasExpansionAllowance) {}

  // An error of the tree's own rules, or empty.
  std::optional<Error> add(fy_event* event) {
    switch (event->type) {
      case FYET_DOCUMENT_END:
        done_ = true;
        return std::nullopt;
      case FYET_SCALAR: {
        Value value = at(event);
        fy_token* token = event->scalar.value;
        auto source = misreadSource(token, input_);
        value.text = source ? unquoteSingle(*source) : tokenText(token);
        value.style = token != nullptr ? styleOf(fy_token_scalar_style(token)) : ScalarStyle::kPlain;
        remember(event->scalar.anchor, value);
        return place(std::move(value));
      }
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        Frame frame;
        frame.value = at(event);
        bool is_mapping = event->type == FYET_MAPPING_START;
        frame.value.kind = is_mapping ? NodeKind::kMapping : NodeKind::kSequence;
        frame.anchor = std::string(tokenText(is_mapping ? event->mapping_start.anchor : event->sequence_start.anchor));
        stack_.push_back(std::move(frame));
        return std::nullopt;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (!frame.anchor.empty()) anchors_[frame.anchor] = {frame.value, expansionCost(frame.value)};
        return place(std::move(frame.value));
      }
      case FYET_ALIAS: {
        std::string name(tokenText(event->alias.anchor));
        auto it = anchors_.find(name);
        Value where = at(event);
        if (it == anchors_.end()) return errorAt(where, sprintf("unknown alias %q", name));
        expanded_ += it->second.cost;
        if (expanded_ > expansion_limit_) return errorAt(where, "aliases expand beyond the size limit");
        return place(it->second.value);
      }
      default:
        return std::nullopt;
    }
  }

  bool done() const { return done_; }

  Value finish() {
    while (!stack_.empty()) {
      Frame frame = std::move(stack_.back());
      stack_.pop_back();
      // A key whose value never came is dropped with it.
      static_cast<void>(place(std::move(frame.value)));
    }
    return std::move(root_);
  }

 private:
  struct Frame {
    Value value;
    std::optional<std::string> key;
    std::set<std::string, std::less<>> keys;
    std::string anchor;
  };

  static Value at(fy_event* event) {
    Value value;
    if (const fy_mark* mark = fy_event_start_mark(event)) {
      value.line = mark->line + 1;
      value.column = mark->column + 1;
    }
    return value;
  }

  static Error errorAt(const Value& where, std::string_view what) {
    return positionedError(where.line, where.column, what);
  }

  void remember(fy_token* anchor, const Value& value) {
    std::string name = tokenText(anchor);
    if (!name.empty()) anchors_[std::move(name)] = {value, expansionCost(value)};
  }

  std::optional<Error> place(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return std::nullopt;
    }
    Frame& top = stack_.back();
    if (top.value.kind == NodeKind::kSequence) {
      top.value.items.push_back(std::move(value));
      return std::nullopt;
    }
    if (top.key) {
      top.value.entries.emplace_back(std::move(*top.key), std::move(value));
      top.key.reset();
      return std::nullopt;
    }
    if (value.kind != NodeKind::kScalar) return errorAt(value, "mapping key is not a scalar");
    if (!top.keys.insert(value.text).second) return errorAt(value, sprintf("duplicate key %q", value.text));
    top.key = std::move(value.text);
    return std::nullopt;
  }

  struct Anchored {
    Value value;
    std::size_t cost = 0;
  };

  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::string_view input_;
  std::size_t expansion_limit_;
  std::size_t expanded_ = 0;
  Value root_;
  bool done_ = false;
};

}  // namespace

TreeResult readTree(std::string_view text) {
  TreeResult result;
  std::string line_feeds;
  text = withLineFeeds(text, line_feeds);
  if (auto refused = unreadable(text)) {
    result.error = *refused;
    return result;
  }
  Diagnostics diagnostics;
  fy_parse_cfg cfg = diagnostics.parseConfig();
  fy_parser* parser = fy_parser_create(&cfg);
  if (parser == nullptr) {
    result.error = Error("yaml: cannot create parser");
    return result;
  }
  TreeBuilder builder(text);
  if (fy_parser_set_string(parser, text.data(), text.size()) != 0) {
    result.error = Error("yaml: cannot read input");
  }
  while (!result.error && !builder.done()) {
    fy_event* event = fy_parser_parse(parser);
    if (event == nullptr) {
      if (fy_parser_get_stream_error(parser)) result.error = diagnostics.firstError();
      break;
    }
    result.error = builder.add(event);
    fy_parser_event_free(parser, event);
  }
  fy_parser_destroy(parser);
  result.value = builder.finish();
  return result;
}

}  // namespace common::yaml
