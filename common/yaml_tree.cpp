/*
 * Reads one YAML document into a tree of Value objects. readTree normalizes the line breaks,
 * refuses unreadable text, then feeds libfyaml's events one by one to a TreeBuilder. The builder
 * keeps a stack of open collections; a finished scalar, collection or alias goes through place,
 * which hands it to the innermost open collection or makes it the root. Anchored values are stored
 * as copies with their cost, so that aliases can be charged against a budget before they are
 * copied. After an error the partial tree is still returned beside it.
 */
#include "common/yaml.h"

#include <libfyaml.h>

#include <map>
#include <set>

#include "common/format.h"
#include "common/yaml_guards.h"
#include "common/yaml_libfyaml.h"
#include "common/yaml_text.h"

namespace common::yaml {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Only plain text counts, so a quoted "null" or an empty quoted string stays a string.
bool Value::isNull() const { return kind == NodeKind::kScalar && style == ScalarStyle::kPlain && isNullText(text); }

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

// Alias expansion budget beyond the size of the text, in copied nodes plus
// copied text bytes.
constexpr std::size_t kAliasExpansionAllowance = 1u << 20;

// Counts one per node plus the bytes of texts and keys: a mapping with the single entry a: bc
// costs 1 + 1 + (1 + 2) = 5.
std::size_t expansionCost(const Value& value) {
  std::size_t cost = 1 + value.text.size();
  for (const auto& item : value.items) cost += expansionCost(item);
  for (const auto& [key, item] : value.entries) cost += key.size() + expansionCost(item);
  return cost;
}

// A missing token gives empty text, which the callers also take to mean that there is no anchor.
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
        // Reading stops at the end of the first document; later ones in the stream are not looked
        // at.
        done_ = true;
        return std::nullopt;
      case FYET_SCALAR: {
        Value value = at(event);
        fy_token* token = event->scalar.value;
        auto source = misreadSource(token, input_);
        value.text = source ? unquoteSingle(*source) : tokenText(token);
        // A scalar without a token is plain and empty, and so counts as null.
        value.style = token != nullptr ? styleOf(fy_token_scalar_style(token)) : ScalarStyle::kPlain;
        // The anchor's copy must be taken before place, which moves the value away.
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
        // The anchor is stored only when its collection closes, so an alias inside it cannot refer
        // to the collection itself. A later anchor of the same name replaces the earlier one.
        if (!frame.anchor.empty()) anchors_[frame.anchor] = {frame.value, expansionCost(frame.value)};
        return place(std::move(frame.value));
      }
      case FYET_ALIAS: {
        std::string name(tokenText(event->alias.anchor));
        auto it = anchors_.find(name);
        Value where = at(event);
        if (it == anchors_.end()) return errorAt(where, sprintf("unknown alias %q", name));
        // The sum runs over the whole document, and a stored cost includes aliases already
        // expanded within the value, so nested aliases are charged at full size. The check comes
        // before the copy: a text of 1000 bytes may expand by 1000 + 1048576 units.
        expanded_ += it->second.cost;
        if (expanded_ > expansion_limit_) return errorAt(where, "aliases expand beyond the size limit");
        // The copy keeps the line and column of the anchored value, not those of the alias.
        return place(it->second.value);
      }
      default:
        return std::nullopt;
    }
  }

  bool done() const { return done_; }

  // Closes from the innermost collection outwards, so each partial collection lands in its parent
  // before that parent is closed. It moves the root out, so call it once, last.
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
  // A collection still open. For a mapping, key holds a key that waits for its value, and keys
  // holds the texts seen so far, to find duplicates.
  struct Frame {
    Value value;
    std::optional<std::string> key;
    std::set<std::string, std::less<>> keys;
    std::string anchor;
  };

  static Value at(fy_event* event) {
    Value value;
    if (const fy_mark* mark = fy_event_start_mark(event)) {
      // libfyaml counts lines and columns from 0, the tree from 1.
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
    // Values in a mapping alternate between key and value, and a waiting key marks the second
    // half. This test must precede the scalar check, because a value may be a collection while a
    // key may not.
    if (top.key) {
      top.value.entries.emplace_back(std::move(*top.key), std::move(value));
      top.key.reset();
      return std::nullopt;
    }
    if (value.kind != NodeKind::kScalar) return errorAt(value, "mapping key is not a scalar");
    // Keys are compared by text alone, so a and "a" are duplicates.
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
  // From here text may point into line_feeds, and the builder and the parser read from it, so
  // line_feeds has to outlive both.
  text = withLineFeeds(text, line_feeds);
  if (auto refused = unreadable(text)) {
    result.error = *refused;
    return result;
  }
  // The parser reports into this object, so it must exist until the parser is destroyed.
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
      // No event also means the normal end of the stream; only a stream error makes it a failure.
      if (fy_parser_get_stream_error(parser)) result.error = diagnostics.firstError();
      break;
    }
    result.error = builder.add(event);
    // The event can go now, since add copied the texts it keeps.
    fy_parser_event_free(parser, event);
  }
  fy_parser_destroy(parser);
  result.value = builder.finish();
  return result;
}

}  // namespace common::yaml
