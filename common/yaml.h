// YAML over libfyaml, in two shapes:
//  - Document: a libfyaml document to read, edit and emit. Parsing keeps the
//    scalar and collection styles and, where the library can, comments, so a
//    parsed file can be changed in place and written back looking the same.
//  - Value: a plain owned tree of scalars, sequences and mappings for reading
//    a file into records; readTree also returns what was read before a syntax
//    error.
// Parse errors carry the line and column. A Document and its Nodes are used by
// one thread at a time; Values are plain data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

struct fy_document;
struct fy_node;

namespace common::yaml {

enum class NodeKind { kScalar, kSequence, kMapping };
// "scalar", "sequence", "mapping".
std::string_view kindName(NodeKind kind);

// kAny lets the writer choose; reading gives it only for collections.
enum class ScalarStyle { kAny, kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

// What to create at a place in a document. A scalar is written in the style
// asked for when that style carries the text exactly; otherwise (and for
// kAny) the writer picks plain when the text reads back as the same text, a
// literal block for multi-line text that a block can carry, else double
// quotes. Folded blocks are never written: asking for one writes a literal.
struct NewNode {
  NodeKind kind = NodeKind::kScalar;
  std::string_view text;
  ScalarStyle style = ScalarStyle::kAny;
};
inline NewNode scalar(std::string_view text, ScalarStyle style = ScalarStyle::kAny) {
  return {NodeKind::kScalar, text, style};
}
inline NewNode mapping() { return {NodeKind::kMapping, {}, ScalarStyle::kAny}; }
inline NewNode sequence() { return {NodeKind::kSequence, {}, ScalarStyle::kAny}; }

// A handle to a node inside a Document: valid while the document lives and
// the node stays in it (replacing or re-rooting frees the node replaced). A
// default-constructed Node is "no node", as a failed lookup returns.
class Node {
 public:
  Node() = default;

  explicit operator bool() const { return node_ != nullptr; }
  NodeKind kind() const;
  bool isScalar() const { return node_ != nullptr && kind() == NodeKind::kScalar; }
  bool isSequence() const { return node_ != nullptr && kind() == NodeKind::kSequence; }
  bool isMapping() const { return node_ != nullptr && kind() == NodeKind::kMapping; }

  // The text of a scalar; empty for a collection.
  std::string_view text() const;
  ScalarStyle style() const;
  // A plain scalar that YAML reads as null: empty, "~", "null", "Null", "NULL".
  bool isNull() const;

  // Items of a sequence, pairs of a mapping (empty for other kinds).
  std::size_t size() const;
  std::vector<Node> items() const;
  std::vector<std::pair<Node, Node>> pairs() const;
  // The value under a scalar key of a mapping; no node when absent.
  Node get(std::string_view key) const;

  // Adds a new last item to a sequence.
  [[nodiscard]] Result<Node> append(const NewNode& item);
  // Sets the value under a key of a mapping: replaces the value in place
  // when the key exists, else adds the pair at the end.
  [[nodiscard]] Result<Node> set(std::string_view key, const NewNode& value);
  // Puts a new node where this one stands (sequence item, mapping value or
  // document root); this handle is invalid afterwards.
  [[nodiscard]] Result<Node> replaceWith(const NewNode& replacement);

 private:
  friend class Document;
  Node(fy_document* doc, fy_node* node) : doc_(doc), node_(node) {}

  fy_document* doc_ = nullptr;
  fy_node* node_ = nullptr;
};

class Document {
 public:
  // An empty document, without a root.
  [[nodiscard]] static Result<Document> create();
  // Parses the first document of the text; the later ones are only checked
  // for errors. Errors read "yaml: line L column C: <what>".
  [[nodiscard]] static Result<Document> parse(std::string_view text);

  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // No node for an empty document.
  Node root() const;
  [[nodiscard]] Result<Node> setRoot(const NewNode& root);

  // Indent 2, no line folding, ends with a newline; an empty document emits
  // "". Built collections are written as blocks; parsed nodes keep their
  // styles and comments as far as the library allows (flow collections stay
  // flow but may be spread over several lines; comments above a key are lost).
  [[nodiscard]] Result<std::string> emit() const;

 private:
  explicit Document(fy_document* doc) : doc_(doc) {}
  fy_document* doc_ = nullptr;
};

// An owned tree. Positions are 1-based; a value that was not in the text
// (the empty document's null) has line 0.
struct Value {
  NodeKind kind = NodeKind::kScalar;
  std::string text;
  ScalarStyle style = ScalarStyle::kPlain;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> entries;
  int line = 0;
  int column = 0;

  // Defined where the entry pairs are complete, which clang requires.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // A plain scalar that YAML reads as null (the empty document is one).
  bool isNull() const;
  // The value under a key of a mapping, nullptr when absent.
  const Value* find(std::string_view key) const;
};

struct TreeResult {
  Value value;
  // Set when the text is not valid YAML (or is not readable as a tree:
  // a non-scalar key, a duplicate key, an unknown alias). `value` then holds
  // every entry and item completed before the error.
  std::optional<Error> error;
};

// Reads the first document of the text. Aliases are expanded to copies of
// their anchored value (bounded, so nested aliases cannot blow up); merge
// keys ("<<") are kept as ordinary keys; tags are ignored.
[[nodiscard]] TreeResult readTree(std::string_view text);

}  // namespace common::yaml
